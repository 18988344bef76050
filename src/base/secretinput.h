#pragma once

#include <QByteArray>

// Reading a secret on standard input for the command-line tools: without echo
// on a terminal, as one line from a pipe. Never an argument, never shown.
namespace SecretInput {

bool stdinIsTerminal();

// One line without its line end; false at the end of input before any byte.
bool readLine(QByteArray *line);

// Writes the prompt to standard error and reads one line with the terminal's
// echo off (a pipe is read as it is).
bool prompt(const char *text, QByteArray *line);

// The same on the controlling terminal (/dev/tty), so that a redirected
// standard error or a piped standard input still get a prompt; without one,
// on standard input when that is a terminal. *noTerminal when there is none.
// A signal while it waits discards what was typed.
bool promptOnTerminal(const char *text, QByteArray *line, bool *noTerminal);

// Overwrites a buffer that held a secret before it is released.
void wipe(QByteArray &bytes);

} // namespace SecretInput
