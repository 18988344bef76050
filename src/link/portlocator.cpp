/*
 * Lists serial ports and decides which one is the badge. The base class recognises it by vendor
 * and product identifier and judges presence by the open port's signal lines; the fixed variant
 * offers just the port it was given and matches it by name.
 */
#include "link/portlocator.h"

#include "link/wire.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>

PortLocator::~PortLocator() = default;

QList<PortDescription> PortLocator::availablePorts() const
{
    QList<PortDescription> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        PortDescription port;
        port.portName = info.portName();
        // 0 stands for an identifier the system does not report.
        port.vendorId = info.hasVendorIdentifier() ? info.vendorIdentifier() : 0;
        port.productId = info.hasProductIdentifier() ? info.productIdentifier() : 0;
        port.serialNumber = info.serialNumber();
        port.manufacturer = info.manufacturer();
        ports.append(port);
    }
    return ports;
}

bool PortLocator::isPresent(QSerialPort &port) const
{
    // Reads empty once the device has gone away.
    return port.pinoutSignals() != QSerialPort::NoSignal;
}

bool PortLocator::isBadge(const PortDescription &port) const
{
    return port.vendorId == Wire::vendorId && port.productId == Wire::productId;
}

FixedPortLocator::FixedPortLocator(const QString &portName)
    : name(portName)
{}

QList<PortDescription> FixedPortLocator::availablePorts() const
{
    PortDescription port;
    port.portName = name;
    // Real identifiers when the machine lists the port (they are only logged).
    const QSerialPortInfo info(name);
    if (!info.isNull()) {
        port.vendorId = info.hasVendorIdentifier() ? info.vendorIdentifier() : 0;
        port.productId = info.hasProductIdentifier() ? info.productIdentifier() : 0;
        port.serialNumber = info.serialNumber();
        port.manufacturer = info.manufacturer();
    }
    // The list has its one entry even when the machine does not list the port.
    return {port};
}

// Looks for the device itself instead of its signal lines, so a port that has none, such as a
// pseudo-terminal, still counts as present.
bool FixedPortLocator::isPresent(QSerialPort &) const
{
#ifdef Q_OS_WIN
    return !QSerialPortInfo(name).isNull();
#else
    // A bare name is taken as a device: "ttyACM0" becomes "/dev/ttyACM0", while a path with a
    // leading slash stays as it is.
    const QString path = name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
    return QFileInfo::exists(path);
#endif
}

bool FixedPortLocator::isBadge(const PortDescription &port) const
{
    return port.portName == name;
}
