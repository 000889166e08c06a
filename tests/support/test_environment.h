#pragma once

#include <QByteArray>
#include <QString>

namespace vok::test {

// Gives the process a private HOME and XDG folders, so that no test touches the user's files.
// Call before the application object is made.
void isolateUserFolders();

// The private HOME made by isolateUserFolders.
QString testHome();

// Small file helpers for fixtures.
void writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);

} // namespace vok::test
