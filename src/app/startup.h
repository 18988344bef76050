#pragma once

#include "ops/storeaccess.h"

#include <memory>

class MainWindow;
class QSplashScreen;

// The process's start-up, split so that tests can drive each stage.

// Before the application object exists: opens "./log.txt", installs the
// message handler, names the application and sets the two attributes.
void prepareApplication();

// Enables high-DPI scaling unless the user set one of Qt's scaling
// variables (present counts, even when empty), and logs the choice.
void applyHighDpiDefault();

// After the application object exists: the splash screen, shown at once,
// and the main window, shown when the splash closes two seconds later.
class StartupScreens
{
public:
    static constexpr int splashMilliseconds = 2000;

    StartupScreens();
    ~StartupScreens(); // the main window first, then the splash screen

    StartupScreens(const StartupScreens &) = delete;
    StartupScreens &operator=(const StartupScreens &) = delete;

    QSplashScreen *splashScreen() const { return splash.get(); }
    MainWindow *mainWindow() const { return window.get(); }

private:
    std::unique_ptr<QSplashScreen> splash;
    std::unique_ptr<MainWindow> window;
};

// The encounters store as the program settings name it, read afresh at each
// call: what the windows are handed.
StoreAccess programStoreAccess();

// The whole start-up and the event loop; returns the loop's exit code.
int runApplication(int &argc, char **argv);
