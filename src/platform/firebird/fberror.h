#pragma once
// The one exception type of the data-access layer. A server error carries the
// first code of the status vector (the "GDS code" the Czech error texts switch
// on), the SQLCODE and the message composed the way the classic client
// composes it: the SQL error interpretation line, then one line per status
// vector entry, joined by CR LF.

#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qd::fb {

class FbError : public std::runtime_error {
public:
    FbError(int gdsCode, int sqlCode, const QString& message, std::vector<intptr_t> status = {},
            std::shared_ptr<const std::vector<std::string>> strings = {});

    // First code of the status vector (e.g. 335544665); 0 for misuse of the
    // layer itself (field not found, no database assigned, ...).
    int gdsCode() const { return gdsCode_; }
    int sqlCode() const { return sqlCode_; }
    // UTF-8 text, lines joined by "\r\n".
    QString message() const { return message_; }
    // A private copy of the status vector; string arguments point into storage
    // owned by the exception (and its copies).
    std::vector<intptr_t> statusVector() const { return status_; }
    // True when any code of the status vector equals code (not only the first).
    bool hasCode(intptr_t code) const;
    // True when it holds any of the codes.
    bool hasAnyCode(std::span<const intptr_t> codes) const;
    // True when the engine says the database itself is damaged: a failed
    // internal consistency check, a corrupt file, page or system table, a
    // page of the wrong type, a bad checksum. Not a lost connection.
    bool meansDamagedDatabase() const;

private:
    int gdsCode_ = 0;
    int sqlCode_ = 0;
    QString message_;
    std::vector<intptr_t> status_;
    std::shared_ptr<const std::vector<std::string>> strings_;
};

// Misuse of the layer (a field name that the statement does not have, a query
// without a database, a dataset in the wrong state). gdsCode() is 0.
class FbUsageError : public FbError {
public:
    explicit FbUsageError(const QString& message) : FbError(0, 0, message) {}
};

} // namespace qd::fb
