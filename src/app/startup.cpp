#include "app/startup.h"

#include "base/logging.h"
#include "base/programsettings.h"
#include "config/configdashboard.h"
#include "ops/badgelink.h"
#include "ui/focusmarkstyle.h"
#include "ui/mainwindow.h"
#include "ui/uiresources.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QPixmap>
#include <QSplashScreen>
#include <QString>
#include <QTimer>

namespace {

const char *const scalingVariables[] = {"QT_DEVICE_PIXEL_RATIO", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                        "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"};

bool scalingVariableSet()
{
    for (const char *name : scalingVariables) {
        if (qEnvironmentVariableIsSet(name))
            return true;
    }
    return false;
}

} // namespace

StoreAccess programStoreAccess()
{
    const ProgramSettings settings;
    StoreAccess access;
    access.settingsPath = settings.path();
    if (!StoreSettings::read(settings, &access.settings, &access.problem))
        access.settings = StoreSettings();
    return access;
}

void applyHighDpiDefault()
{
    if (scalingVariableSet())
        return;
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    qDebug() << "AA_EnableHighDpiScaling: " << QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling);
}

void prepareApplication()
{
    openLogFile(QStringLiteral("./log.txt"));
    qInstallMessageHandler(logMessageHandler);
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta Kinetrace"));
    applyHighDpiDefault();
    QCoreApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton, true);
}

StartupScreens::StartupScreens()
{
    initUiResources();
    splash = std::make_unique<QSplashScreen>(QPixmap());
    splash->setPixmap(QPixmap(QStringLiteral(":/resources/resources/logo.png")));
    splash->show();

    // The composition root: the link reads the settings file at every
    // connection and is handed to the window that owns it, with the opener
    // of the configuration dashboard and the reader of the store's settings.
    window = std::make_unique<MainWindow>(std::make_unique<BadgeLink>(programLinkSettings()),
                                          openConfigDashboard, programStoreAccess);

    // Precise timers: a coarse one may fire up to 5 % early, and the window
    // must never appear before the splash time is over. Equal precise
    // timers fire in the order they were started.
    QTimer::singleShot(splashMilliseconds, Qt::PreciseTimer, splash.get(), &QSplashScreen::close);
    QTimer::singleShot(splashMilliseconds, Qt::PreciseTimer, window.get(), &MainWindow::show);
}

StartupScreens::~StartupScreens()
{
    window.reset();
    splash.reset();
}

int runApplication(int &argc, char **argv)
{
    prepareApplication();
    auto app = std::make_unique<QApplication>(argc, argv);
    // Focus marks a keyboard user can see, in every window.
    QApplication::setStyle(new FocusMarkStyle);
    auto screens = std::make_unique<StartupScreens>();
    const int result = app->exec();
    screens.reset();
    app.reset();
    return result;
}
