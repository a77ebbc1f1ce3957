// The core's texts are bytes. Bytes from the inputs (paths, reception
// times) show one byte a character, as Latin-1, and come back unchanged;
// texts made in the user's locale (numbers, dates) are UTF-8.
#pragma once

#include <QFile>
#include <QString>
#include <string>
#include <string_view>

namespace korvel {

inline QString FromBytes(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToBytes(const QString& text) { return text.toLatin1().toStdString(); }

inline QString FromLocaleText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A file name (or a message that holds one) as the file system spells it:
// the locale's encoding, so that the user reads the name as the desktop
// shows it.
inline QString FromNameBytes(const std::string& name) {
  return QFile::decodeName(QByteArray::fromStdString(name));
}

}  // namespace korvel
