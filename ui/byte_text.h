// The core's texts hold one byte a character; on widgets each byte is one
// Latin-1 character, and back.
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

// A file name (or a message that holds one) as the file system spells it:
// the locale's encoding, so that the user reads the name as the desktop
// shows it.
inline QString FromNameBytes(const std::string& name) {
  return QFile::decodeName(QByteArray::fromStdString(name));
}

}  // namespace korvel
