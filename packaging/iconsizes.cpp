// Renders the program icon in the sizes of the freedesktop hicolor theme.
// Usage: kinetrace_iconsizes <source.png> <output-dir> <size>...
// Writes <output-dir>/<size>x<size>/kinetrace.png for each size.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() < 4) {
        err << "usage: kinetrace_iconsizes <source.png> <output-dir> <size>...\n";
        return 2;
    }
    QImage source(args.at(1));
    if (source.isNull()) {
        err << "cannot read the icon " << args.at(1) << "\n";
        return 1;
    }
    source = source.convertToFormat(QImage::Format_ARGB32);
    const QDir out(args.at(2));
    for (int i = 3; i < args.size(); ++i) {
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
        const QImage scaled = size == source.width() && size == source.height()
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
