/*
 * Renders a trace as an A4 PDF in memory and draws the chart of minutes per day. render sets up
 * the writer and the painter, scales to page units and then works from the top down: heading and
 * facts, the picture, the chart, the table. Pages holds the state they share, the y where the next
 * block starts: a block asks for room, draws at y and moves y on by its height. No step returns to
 * an earlier page, so the order of the calls is the order on paper.
 */
#include "report/tracereport.h"

#include "ops/storewords.h"
#include "ops/tracerequest.h"
#include "report/networkpicture.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>

namespace TraceReport {

namespace {

// The page is drawn in units of its own, this many across; fonts in pixels
// of these units, so the picture's labels measure as they are drawn.
constexpr double pageUnits = 800;

// The size is cut to a whole unit, so 9.8 would give 9.
QFont unitFont(double pixels, bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(int(pixels));
    font.setBold(bold);
    // No ligatures: the text read back from the PDF is the text written.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

QString tagText(quint16 tag, bool decimalIds)
{
    return decimalIds ? QString::number(tag)
                      : QStringLiteral("0X%1").arg(tag, 8, 16, QLatin1Char('0')).toUpper();
}

// An invalid date stands for an open end. The case of two valid dates has to come first, as the
// tests after it look at one end each.
QString datesText(const TraceQuery &q)
{
    const QString from = q.from.toString(Qt::ISODate);
    const QString to = q.to.toString(Qt::ISODate);
    if (q.from.isValid() && q.to.isValid())
        return QStringLiteral("%1 to %2").arg(from, to);
    if (q.from.isValid())
        return QStringLiteral("from %1 on").arg(from);
    if (q.to.isValid())
        return QStringLiteral("up to %1").arg(to);
    return QStringLiteral("every day in the store");
}

// Writes lines top-down and turns the page when one would not fit.
class Pages
{
public:
    // The members are set before this body runs, so page is already 1 and the first page gets its
    // footer here; newPage sees to the later ones. The writer and the painter are kept as bare
    // pointers and must outlive this object.
    Pages(QPdfWriter *writer, QPainter *painter, double height, QString footer)
        : writer(writer)
        , painter(painter)
        , height(height)
        , footer(std::move(footer))
    {
        drawFooter();
    }

    // In page units. Code that draws by itself calls need first, draws at y and then adds its
    // height, or the next block is printed over it.
    double y = 40;
    const double left = 40;
    const double width = pageUnits - 80;

    // The lowest 50 units stay free for the footer, which begins 35 above the edge: on a page 1131
    // high, content ends at 1081.
    bool fits(double h) const { return y + h <= height - 50; }
    // Turns the page once at most and splits nothing, so h has to fit on a single page.
    void need(double h)
    {
        if (!fits(h))
            newPage();
    }
    void newPage()
    {
        writer->newPage();
        ++page;
        y = 40;
        drawFooter();
    }
    // Wrapped text; returns its height.
    void paragraph(const QString &text, const QFont &font, double after = 6)
    {
        // Set before measuring, because boundingRect uses the painter's font. The box measured is
        // 10000 high, so the width alone decides where lines wrap.
        painter->setFont(font);
        const QRectF box = painter->boundingRect(QRectF(left, 0, width, 10000), Qt::TextWordWrap, text);
        need(box.height());
        painter->drawText(QRectF(left, y, width, box.height()), Qt::TextWordWrap, text);
        y += box.height() + after;
    }

private:
    void drawFooter()
    {
        // A page can turn in the middle of a block, after paragraph has set its font and before it
        // draws; restoring gives that font and pen back.
        painter->save();
        painter->setFont(unitFont(9));
        painter->setPen(QColor(0x55, 0x55, 0x55));
        painter->drawText(QRectF(40, height - 35, pageUnits - 80, 20), Qt::AlignLeft | Qt::AlignVCenter,
                          footer);
        painter->drawText(QRectF(40, height - 35, pageUnits - 80, 20), Qt::AlignRight | Qt::AlignVCenter,
                          QStringLiteral("Page %1").arg(page));
        painter->restore();
    }

    QPdfWriter *writer;
    QPainter *painter;
    double height;
    QString footer;
    int page = 1;
};

} // namespace

void paintDays(QPainter *painter, const QRectF &area, const TraceResult &result, const QFont &font)
{
    painter->save();
    painter->setFont(font);
    const QFontMetricsF metrics(font);
    qint64 most = 0;
    for (const TraceResult::Day &day : result.days)
        most = std::max(most, day.minutes);
    // With no minutes at all the width of a 1 is reserved, so the plot keeps its margin for the 0.
    const double labelWidth = metrics.horizontalAdvance(StoreWords::number(std::max<qint64>(most, 1))) + 6;
    const QRectF plot = area.adjusted(labelWidth, 2, 0, -metrics.height() - 4);
    painter->setPen(QColor(0x88, 0x88, 0x88));
    painter->drawLine(plot.bottomLeft(), plot.bottomRight());
    painter->drawLine(plot.bottomLeft(), plot.topLeft());
    painter->setPen(Qt::black);
    painter->drawText(QRectF(area.left(), plot.top() - 2, labelWidth - 4, metrics.height()),
                      Qt::AlignRight | Qt::AlignTop, StoreWords::number(most));
    painter->drawText(QRectF(area.left(), plot.bottom() - metrics.height(), labelWidth - 4, metrics.height()),
                      Qt::AlignRight | Qt::AlignBottom, QStringLiteral("0"));
    const int n = result.days.size();
    // Without minutes there is nothing to divide by: the axes and dates are drawn, the bars are
    // not. With a largest day of 120 minutes, a day of 30 gets a quarter of the height. Seven days
    // on 700 units get slots of 100, each with a bar of 80 and 10 free on both sides.
    if (n > 0 && most > 0) {
        const double slot = plot.width() / n;
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0x3b, 0x6e, 0xa8));
        for (int i = 0; i < n; ++i) {
            const double h = plot.height() * double(result.days.at(i).minutes) / double(most);
            painter->drawRect(QRectF(plot.left() + i * slot + slot * 0.1, plot.bottom() - h, slot * 0.8, h));
        }
    }
    if (n > 0) {
        painter->setPen(Qt::black);
        const QRectF under(plot.left(), plot.bottom() + 2, plot.width(), metrics.height());
        painter->drawText(under, Qt::AlignLeft | Qt::AlignTop, result.days.first().day.toString(Qt::ISODate));
        // A single day is named once, at the left; its last day would be the same date again.
        if (n > 1)
            painter->drawText(under, Qt::AlignRight | Qt::AlignTop,
                              result.days.last().day.toString(Qt::ISODate));
    }
    painter->restore();
}

bool render(const ReportContent &content, QByteArray *pdf, QString *error)
{
    // A plain QCoreApplication, or none, makes the cast null. The call then ends before it touches
    // a font, and *pdf keeps what it held.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        *error = QStringLiteral("The report needs fonts: no graphical application is running.");
        return false;
    }
    const TraceQuery &q = content.query;
    const TraceResult &result = content.result;
    const Roster &people = content.people;
    const bool decimal = content.decimalIds;
    pdf->clear();
    QBuffer buffer(pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    writer.setResolution(300);
    writer.setTitle(
        QStringLiteral("Exposure report: %1").arg(NetworkPicture::labelOf(q.tag, people, decimal)));
    writer.setCreator(QStringLiteral("Kinetrace"));
    // Declared after the buffer and the writer, so it is destroyed before them and an early return
    // ends the painting while both still exist.
    QPainter painter;
    if (!painter.begin(&writer)) {
        *error = QStringLiteral("The report could not be drawn.");
        return false;
    }
    // A4 at 300 dots per inch is 2480 dots wide, so one unit is 3.1 dots and the page is about
    // 1131 units high. Page size, margins and resolution are set before this, since width and
    // height follow from them.
    const double scale = writer.width() / pageUnits;
    painter.scale(scale, scale);
    const double pageHeight = writer.height() / scale;

    const QString made = QStringLiteral("Made %1 UTC by %2 on %3, %4 mode.")
                             .arg(content.made.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm")),
                                  content.user, content.host, content.mode);
    Pages pages(&writer, &painter, pageHeight, made);
    const QFont body = unitFont(12);
    const QFont bold = unitFont(12, true);

    pages.paragraph(QStringLiteral("Exposure report"), unitFont(24, true), 10);
    const Person *traced = people.find(q.tag);
    pages.paragraph(
        traced ? QStringLiteral("Traced person: %1%2, tag %3")
                     .arg(traced->name,
                          traced->team.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(traced->team),
                          tagText(q.tag, decimal))
               : QStringLiteral("Traced tag: %1").arg(tagText(q.tag, decimal)),
        unitFont(15, true), 8);
    QStringList facts;
    facts << QStringLiteral("Dates: %1").arg(datesText(q));
    facts << QStringLiteral("Onset: %1")
                 .arg(content.onset.isValid() ? content.onset.toString(Qt::ISODate)
                                              : QStringLiteral("not given"));
    facts << QStringLiteral("Depth: %1")
                 .arg(q.depth >= 2 ? QStringLiteral("2 (first and second degree)")
                                   : QStringLiteral("1 (first degree)"));
    facts << QStringLiteral("Close contact: at least %1 minutes within 24 hours").arg(q.closeMinutes);
    if (q.minMinutes > 0)
        facts << QStringLiteral("Left out: less than %1 minutes within 24 hours").arg(q.minMinutes);
    for (const QString &fact : qAsConst(facts))
        pages.paragraph(fact, body, 2);
    pages.y += 6;
    pages.paragraph(QStringLiteral("Rule: ") + TraceRequest::ruleSentence(q), body, 8);
    pages.paragraph(QStringLiteral("Exposed: ") + TraceRequest::degreeCounts(result, q.depth) +
                        QLatin1Char('.'),
                    bold, 4);
    if (result.undated > 0)
        pages.paragraph(StoreWords::count(result.undated,
                                          QStringLiteral("%1 contact without a valid date was left out."),
                                          QStringLiteral("%1 contacts without a valid date were left out.")),
                        body, 4);
    pages.paragraph(made, body, 10);

    // The picture, as large as the page allows.
    if (!result.rows.isEmpty()) {
        // With y at 300 on a page of 1131 units, 771 are left and the side is 560, centred from x
        // = 120. With y at 800 only 271 are left, too few to read: the picture then takes the full
        // width of 720, and need moves it to a new page.
        const double side = std::min(560.0, pageHeight - pages.y - 60);
        const double pictureSide = side < 380 ? pages.width : side;
        pages.need(pictureSide);
        NetworkPicture picture;
        picture.setTrace(q.tag, result.rows, people, decimal);
        const QRectF area(pages.left + (pages.width - pictureSide) / 2, pages.y, pictureSide, pictureSide);
        picture.layout(area, unitFont(9));
        picture.paint(&painter, NetworkPicture::Colours());
        pages.y += pictureSide + 10;
    }
    if (!result.days.isEmpty()) {
        // Asks for the heading, the 140 of the chart and the gaps in one go, so the heading does
        // not stay behind alone at the foot of a page.
        pages.need(190);
        pages.paragraph(QStringLiteral("Exposure minutes of the traced person per day"), bold, 4);
        paintDays(&painter, QRectF(pages.left, pages.y, pages.width, 140), result, unitFont(9));
        pages.y += 150;
    }

    // The table, its header again on every page.
    struct Column
    {
        QString title;
        double width;
        Qt::Alignment align;
    };
    // The widths add up to 720, the width between the margins that the row's fill covers; widening
    // one column means narrowing another.
    const QVector<Column> columns{
        {QStringLiteral("Name"), 120, Qt::AlignLeft},      {QStringLiteral("Team"), 80, Qt::AlignLeft},
        {QStringLiteral("Tag"), 72, Qt::AlignLeft},        {QStringLiteral("Deg."), 30, Qt::AlignCenter},
        {QStringLiteral("Via"), 90, Qt::AlignLeft},        {QStringLiteral("Minutes"), 48, Qt::AlignRight},
        {QStringLiteral("Peak 24 h"), 56, Qt::AlignRight}, {QStringLiteral("Close"), 36, Qt::AlignCenter},
        {QStringLiteral("First"), 94, Qt::AlignLeft},      {QStringLiteral("Last"), 94, Qt::AlignLeft},
    };
    const QFont small = unitFont(8);
    const QFont smallBold = unitFont(8, true);
    const double rowHeight = QFontMetricsF(small).height() + 4;
    const auto drawRow = [&](const QStringList &cells, const QFont &font, const QColor &fill) {
        pages.need(rowHeight);
        if (fill.isValid())
            painter.fillRect(QRectF(pages.left, pages.y, pages.width, rowHeight), fill);
        painter.setFont(font);
        painter.setPen(Qt::black);
        double x = pages.left;
        for (int c = 0; c < columns.size(); ++c) {
            const QRectF cell(x + 2, pages.y, columns.at(c).width - 4, rowHeight);
            // Long text is cut with an ellipsis instead of wrapped, which keeps all rows at one
            // height. The cells are matched to the columns by position.
            const QString text = QFontMetricsF(font).elidedText(cells.value(c), Qt::ElideRight, cell.width());
            painter.drawText(cell, columns.at(c).align | Qt::AlignVCenter, text);
            x += columns.at(c).width;
        }
        pages.y += rowHeight;
    };
    QStringList header;
    for (const Column &c : columns)
        header << c.title;
    if (result.rows.isEmpty()) {
        pages.paragraph(TraceRequest::emptyAnswer(q, result, decimal), body);
    } else {
        // Room for the header and two rows, so the header does not end a page by itself.
        pages.need(rowHeight * 3);
        drawRow(header, smallBold, QColor(0xe4, 0xe7, 0xeb));
        for (const TraceRow &row : result.rows) {
            // Asked before drawRow, whose own need would turn the page without repeating the
            // header.
            if (!pages.fits(rowHeight)) {
                pages.newPage();
                drawRow(header, smallBold, QColor(0xe4, 0xe7, 0xeb));
            }
            const Person *person = people.find(row.tag);
            const QString via = row.hasVia ? NetworkPicture::labelOf(row.via, people, decimal) : QString();
            // The default colour is invalid, which drawRow takes as no fill: a first-degree row
            // that is not close stays white.
            const QColor fill = row.degree > 1
                                    ? (row.close ? QColor(0xf3, 0xdf, 0xe6) : QColor(0xeb, 0xee, 0xf7))
                                    : (row.close ? QColor(0xfd, 0xe9, 0xcf) : QColor());
            drawRow({person ? person->name : QString(), person ? person->team : QString(),
                     tagText(row.tag, decimal), QString::number(row.degree), via,
                     StoreWords::number(row.minutes), StoreWords::number(row.peak24h),
                     row.close ? QStringLiteral("yes") : QStringLiteral("no"), wallMinuteText(row.first),
                     wallMinuteText(row.last)},
                    row.close ? smallBold : small, fill);
        }
    }
    // The writer finishes the document when the painter ends, so *pdf is complete only after this
    // succeeds and counts only when render returns true.
    if (!painter.end()) {
        *error = QStringLiteral("The report could not be drawn.");
        return false;
    }
    return true;
}

} // namespace TraceReport
