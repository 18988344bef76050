#include "app/startup.h"
#include "base/nocoredumps.h"

// On Windows, Qt's WinMain wrapper turns the command line into argc/argv
// and calls this.
int main(int argc, char *argv[])
{
    disableCoreDumps();
    return runApplication(argc, argv);
}
