#pragma once

#include <QList>
#include <QString>

class QSerialPort;

// One serial port as the machine lists it. Ports without USB identifiers
// report 0, which never matches the badge.
struct PortDescription
{
    QString portName;
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString serialNumber; // the USB serial number; empty when the port has none
    QString manufacturer;

    bool isNull() const { return portName.isEmpty(); }
};

// The seam between the link and the machine's serial ports: which ports
// exist, and whether an open badge is still attached.
class PortLocator
{
public:
    virtual ~PortLocator();
    virtual QList<PortDescription> availablePorts() const;
    // True while the device behind an open port is still present.
    virtual bool isPresent(QSerialPort &port) const;
    // Whether a listed port is the badge: vendor 1003 and product 9220.
    virtual bool isBadge(const PortDescription &port) const;
};

// Uses the port named by the devicePort setting instead of searching by USB
// identifiers; presence is the device node still existing and the port
// reporting no error (pseudo-terminals have no modem lines to test).
class FixedPortLocator : public PortLocator
{
public:
    explicit FixedPortLocator(const QString &portName);
    QList<PortDescription> availablePorts() const override;
    bool isPresent(QSerialPort &port) const override;
    // The configured port is the badge, whatever identifiers it reports.
    bool isBadge(const PortDescription &port) const override;

private:
    QString name;
};
