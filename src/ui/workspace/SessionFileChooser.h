#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace corvanta {

// Asks for a session file to save to (`saving`) or to open: the path, or empty when the user gave
// up. Tests replace the file dialog through this.
using SessionFileChooser = std::function<QString(QWidget *parent, bool saving)>;
void setSessionFileChooser(SessionFileChooser chooser);
QString chooseSessionFile(QWidget *parent, bool saving);

} // namespace corvanta
