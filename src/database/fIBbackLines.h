#pragma once
// Czech wording of the backup tool's verbose output, shown line by line while
// a backup is verified or a database restored.

#include <QString>

#include <utility>
#include <vector>

// How the backup dialog runs: shown and waiting for the user (with or
// without the service's lines), shown disabled, shown and started by itself
// (with or without the closing information box), or not shown at all.
enum TSilentMode { smNormal, smNormalNoProgress, smShowDisabled, smShowGo, smShowGoNoSuccessInfo, smSilent };

// The phrases in the order they are replaced; the order matters because
// earlier replacements change what later phrases can match.
const std::vector<std::pair<QString, QString>>& p_GbakReplacements();

// Every phrase of the table replaced wherever it occurs, ignoring case.
void p_TranslateGbakLine(const QString& line, QString& text);

// One service output line as the dialog shows it: trimmed, freed of "gbak:",
// trimmed again and translated. Empty for a blank line (not shown).
QString p_GbakDisplayLine(const QString& line);
