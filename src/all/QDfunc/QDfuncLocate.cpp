// Locating a record of an open dataset, kept apart from the other routines
// so that programs without datasets do not pull the dataset in.
#include "all/QDfunc/QDfunc.h"

#include "platform/firebird/fbdataset.h"

namespace {

bool canLocate(qd::fb::DataSet* dataSet, const QString& fields)
{
    return dataSet != nullptr && dataSet->Active() && !fields.trimmed().isEmpty();
}

// The field's value as text against the wanted value, as variants compare:
// a number against the number the text reads as, anything else as text;
// a null value matches only a null field.
bool fieldEquals(qd::fb::DsField& field, const QVariant& wanted)
{
    if (wanted.isNull() || !wanted.isValid())
        return field.IsNull();
    if (field.IsNull())
        return false;
    const QString text = field.AsString();
    switch (wanted.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort: {
        bool ok = false;
        const double number = text.trimmed().toDouble(&ok);
        return ok && number == wanted.toDouble();
    }
    default:
        return text == wanted.toString();
    }
}

} // namespace

bool p_LocateRecord(qd::fb::DataSet* dataSet, const QString& fields, const QVariantList& values)
{
    if (values.size() == 1)
        return p_LocateExt(dataSet, fields, values);
    return p_LocateByScan(dataSet, fields, values);
}

bool p_LocateRecord3(qd::fb::DataSet* dataSet, const QString& fields, const QString& value1,
    const QString& value2, const QString& value3)
{
    return p_LocateRecord(dataSet, fields, QVariantList { value1, value2, value3 });
}

bool p_LocateByScan(qd::fb::DataSet* dataSet, const QString& fields, const QVariantList& values)
{
    if (!canLocate(dataSet, fields))
        return false;
    const QStringList names = fields.split(u';');
    qd::fb::ControlsGuard guard(*dataSet);
    dataSet->First();
    while (!dataSet->Eof()) {
        bool equal = true;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QVariant wanted = i < values.size() ? values.at(i) : QVariant();
            if (!fieldEquals(dataSet->FieldByName(names.at(i).trimmed()), wanted)) {
                equal = false;
                break;
            }
        }
        if (equal)
            return true;
        dataSet->Next();
    }
    dataSet->First();
    return false;
}

bool p_LocateExt(qd::fb::DataSet* dataSet, const QString& fields, const QVariantList& values)
{
    if (!canLocate(dataSet, fields))
        return false;
    qd::fb::ControlsGuard guard(*dataSet);
    bool found = false;
    try {
        found = dataSet->Locate(fields, values);
    } catch (const qd::fb::FbError&) {
        // A field the dataset does not have, a value of the wrong kind: the
        // record is simply not found.
        found = false;
    }
    if (!found)
        dataSet->First();
    return found;
}
