#pragma once

// Tolvane's command line: `tolvane import|floats|export ...`, run without
// a window.

#include <QStringList>

namespace cli {

// Whether the program's first argument names a command.
bool isCommand(const QString &firstArgument);

// Runs `arguments` (the command and what follows it); returns the exit status.
int run(const QStringList &arguments);

} // namespace cli
