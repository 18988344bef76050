#pragma once

#include <QtGlobal>

// The badge's fixed texts: the one place each of them is spelled.
namespace Wire {

constexpr quint16 vendorId = 1003;  // 0x03EB
constexpr quint16 productId = 9220; // 0x2404

constexpr char probe[] = "a";
constexpr char unlock[] = "\r\nUNLOCK\r\n";
constexpr char lock[] = "\r\nLOCK\r\n";
constexpr char readFlash[] = "READFLASH\r\n";
constexpr char dumpConfig[] = "CONFIG?\r\n";
constexpr char saveConfig[] = "CONFIG:SAVE\r\n";

constexpr char ok[] = "OK";
// The badge's own misspelling of "error", kept: firmware in the field sends it.
constexpr char cmdError[] = "!CMD ERRER";
// How a refused set line is answered.
constexpr char cmdErrorLine[] = "!CMD ERRER\n";
constexpr char unlocked[] = "BOARD RozAvi";
constexpr char recordMarker[] = "Record";
constexpr char appKeyKey[] = "LORA:APPKEY";

constexpr int probeTimeoutMs = 1000;
// No byte for this long while a flash or configuration reply is awaited
// abandons the operation.
constexpr int replyInactivityMs = 15000;
// The badge must be unlocked this long after the passphrase was sent.
constexpr int unlockTimeoutMs = 15000;
// Pause before an UNLOCK answered "!CMD ERRER" is sent again.
constexpr int unlockRetryMs = 100;
// A reply past this size is abandoned: no badge's flash holds that much.
constexpr int maxReplyBytes = 64 * 1024 * 1024;
// Sends of one set line in all before the save gives up on it.
constexpr int setLineTries = 3;
// Quiet on the line that ends a control reply once it was judged: a few
// character times, and the slack of a busy machine between two reads.
constexpr int settleMs = 30;
// How long LOCK's answer is waited for before the port closes.
constexpr int lockAnswerMs = 500;

} // namespace Wire
