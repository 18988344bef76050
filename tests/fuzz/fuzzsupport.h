#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

// Shared by the fuzz targets and by their corpus replay in the normal build.
namespace Fuzz {

// Once per process: a Qt application object, a settings file with fuzz-only
// unlock values (KINETRACE_SETTINGS) so the passphrase command can be built,
// and a message handler that drops every message: the log lines are still
// formatted, only not written.
void init();

// Cuts the input into chunks: one length byte n, then the next n bytes (or
// what is left). Lets the fuzzer choose every chunk boundary.
QList<QByteArray> chunks(const uint8_t *data, size_t size);

// Reports a disagreement and aborts, so the fuzzer keeps the input.
[[noreturn]] void fail(const char *what, const QByteArray &detail = QByteArray());

} // namespace Fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
