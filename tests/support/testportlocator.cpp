#include "testenv.h"

// Apart from testenv.cpp so that tests which never touch the link need not
// link its port seam.
TestPortLocator::TestPortLocator(QList<PortDescription> ports, bool present)
    : presentFlag(std::make_shared<bool>(present))
    , list(std::move(ports))
{}
