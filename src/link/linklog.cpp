#include "link/linklog.h"

#include <QLoggingCategory>

namespace {

QMessageLogContext &defaultContext()
{
    static QMessageLogContext context(nullptr, 0, nullptr,
                                      QLoggingCategory::defaultCategory()->categoryName());
    return context;
}

} // namespace

LinkLog::LinkLog()
{
    line.reserve(256);
}

bool LinkLog::enabled()
{
    return QLoggingCategory::defaultCategory()->isDebugEnabled();
}

QString &LinkLog::start(const char *label)
{
    line.resize(0);
    line.append(QLatin1String(label)).append(QLatin1Char(' '));
    return line;
}

bool LinkLog::appendQuoted(QString &out, const char *bytes, qsizetype size)
{
    int escapes = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const uchar c = uchar(bytes[i]);
        if (c == '\r' || c == '\n' || c == '\t')
            ++escapes;
        else if (c < 0x20 || c > 0x7E || c == '"' || c == '\\')
            return false;
    }
    if (escapes == 0) {
        out.append(QLatin1Char('"')).append(QLatin1String(bytes, int(size))).append(QLatin1Char('"'));
        return true;
    }
    QByteArray escaped;
    escaped.reserve(int(size + escapes + 2));
    escaped.append('"');
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c == '\r')
            escaped.append("\\r", 2);
        else if (c == '\n')
            escaped.append("\\n", 2);
        else if (c == '\t')
            escaped.append("\\t", 2);
        else
            escaped.append(c);
    }
    escaped.append('"');
    out.append(QLatin1String(escaped));
    return true;
}

void LinkLog::write()
{
    qt_message_output(QtDebugMsg, defaultContext(), line);
}

void LinkLog::writeEmpty()
{
    line.resize(0);
    write();
}
