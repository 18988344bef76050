#include "app/startup.h"

// On Windows, Qt's WinMain wrapper turns the command line into argc/argv
// and calls this.
int main(int argc, char *argv[])
{
    return runApplication(argc, argv);
}
