// Renders the program icon in the sizes of the freedesktop hicolor theme.
// Usage: kinetrace_iconsizes <source.png> <windows.ico> <output-dir> <size>...
// Writes <output-dir>/<size>x<size>/kinetrace.png for each size. A size that
// the Windows icon holds is taken from it as drawn (the smallest sizes have
// their own simplified drawing); the others are scaled from the PNG.

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() < 5) {
        err << "usage: kinetrace_iconsizes <source.png> <windows.ico> <output-dir> <size>...\n";
        return 2;
    }
    QImage source(args.at(1));
    if (source.isNull()) {
        err << "cannot read the icon " << args.at(1) << "\n";
        return 1;
    }
    source = source.convertToFormat(QImage::Format_ARGB32);

    // Without Qt's ICO reader every size is scaled from the PNG.
    QHash<int, QImage> drawn;
    QImageReader ico(args.at(2), "ico");
    for (int frame = 0; ico.canRead() && frame < ico.imageCount(); ++frame) {
        if (!ico.jumpToImage(frame))
            break;
        const QImage image = ico.read();
        if (!image.isNull() && image.width() == image.height())
            drawn.insert(image.width(), image.convertToFormat(QImage::Format_ARGB32));
    }

    const QDir out(args.at(3));
    for (int i = 4; i < args.size(); ++i) {
        bool ok = false;
        const int size = args.at(i).toInt(&ok);
        if (!ok || size <= 0 || size > source.width() || size > source.height()) {
            err << "bad icon size " << args.at(i) << " for a " << source.width() << "x" << source.height()
                << " source\n";
            return 1;
        }
        const QString dir = QStringLiteral("%1x%1").arg(size);
        if (!out.mkpath(dir)) {
            err << "cannot create " << out.filePath(dir) << "\n";
            return 1;
        }
        // Area-averaging downscale; the source is square, so the aspect stays.
        const QImage scaled = drawn.contains(size) ? drawn.value(size)
                              : size == source.width()
                                  ? source
                                  : source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QString file = out.filePath(dir + QStringLiteral("/kinetrace.png"));
        if (!scaled.save(file, "PNG")) {
            err << "cannot write " << file << "\n";
            return 1;
        }
    }
    return 0;
}
