// The chart window over a live table: its points follow the rows, the file choice, the hover
// text, the picture itself and saving it as PNG or SVG.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QXmlStreamReader>
#include <deque>
#include <string>

#include "chart_image.h"
#include "chart_plot.h"
#include "frm_chart.h"
#include "full_test_rows.h"
#include "markup_text.h"
#include "scripted_dialog.h"
#include "stat_chart.h"
#include "table_fixture.h"
#include "temp_dir.h"

using namespace pb;
using namespace pb::ui;

namespace {

void AddFullTest(TableFixture& table, const std::string& source) {
    for (const auto& row : full_test_rows::Rows(source)) table.Add(row);
}

void ShowKind(TFrmChart& window, ChartKind kind) {
    window.CmbKind->setCurrentIndex(kind == ChartKind::kCompression ? 0 : 1);
}

TEST(ChartWindow, FollowsTheTableThroughAFullTestADeleteAClearAndALoad) {
    TableFixture table(",");
    TFrmChart window(table.shared);
    window.show();
    EXPECT_EQ(Drawn(window).PointCount(), 0u);  // the empty table

    table.Add(full_test_rows::Rows("/d/paper1")[0]);  // row 1 reused: cells written
    EXPECT_EQ(Drawn(window).PointCount(), 1u);
    for (const auto& row : full_test_rows::Rows("/d/paper1")) table.Add(row);
    table.Delete(1, 1);  // the first, doubled row again
    ASSERT_EQ(table.model.rowCount(), 36);
    EXPECT_EQ(Drawn(window).PointCount(), 18u);
    EXPECT_EQ(Drawn(window).series.size(), 9u);
    ShowKind(window, ChartKind::kDecompression);
    EXPECT_EQ(Drawn(window).kind, ChartKind::kDecompression);
    EXPECT_EQ(Drawn(window).PointCount(), 18u);
    ShowKind(window, ChartKind::kCompression);
    const std::string saved = StatFileBytes(table.grid);

    table.Delete(1, 5);  // RLE's four runs and LZSS's plain compression
    EXPECT_EQ(Drawn(window).PointCount(), 15u);
    EXPECT_EQ(Drawn(window).series.front().algorithm, "LZSS");
    table.Clear();
    EXPECT_EQ(Drawn(window).PointCount(), 0u);
    EXPECT_EQ(window.CmbFile->count(), 0);

    table.Load(saved);
    EXPECT_EQ(Drawn(window).PointCount(), 18u);
    EXPECT_EQ(Drawn(window).file, "/d/paper1");
    // The loaded ratios carry a comma whatever this machine's separator is.
    const ChartPoint& rle = Drawn(window).series[0].points[0];
    EXPECT_EQ(rle.cells[6], "34,9993416226181");
    EXPECT_DOUBLE_EQ(rle.ratio, 34.9993416226181);
}

TEST(ChartWindow, RowsOfSeveralFilesAreChosenByFile) {
    TableFixture table;
    AddFullTest(table, "/d/paper1");
    TFrmChart window(table.shared);
    window.show();
    EXPECT_FALSE(window.CmbFile->isEnabled());  // one file: nothing to choose
    ASSERT_EQ(window.CmbFile->count(), 1);

    // A second file's test: the window moves on to the latest file.
    AddFullTest(table, "/d/news");
    Drawn(window);
    ASSERT_EQ(window.CmbFile->count(), 2);
    EXPECT_TRUE(window.CmbFile->isEnabled());
    EXPECT_EQ(Drawn(window).file, "/d/news");
    EXPECT_EQ(window.CmbFile->currentText(), "/d/news");
    EXPECT_EQ(Drawn(window).PointCount(), 18u);

    // The user's choice holds while more rows come in, and for the other view too.
    emit window.CmbFile->activated(0);
    EXPECT_EQ(Drawn(window).file, "/d/paper1");
    AddFullTest(table, "/d/x-ray");
    EXPECT_EQ(Drawn(window).file, "/d/paper1");
    EXPECT_EQ(window.CmbFile->currentText(), "/d/paper1");
    ShowKind(window, ChartKind::kDecompression);
    EXPECT_EQ(Drawn(window).file, "/d/paper1");
    EXPECT_EQ(Drawn(window).series[0].points[0].cells[0], "/d/paper1.rle");

    // Its rows deleted, the window follows the latest file again.
    table.Delete(1, 36);
    EXPECT_EQ(Drawn(window).file, "/d/x-ray");
    EXPECT_EQ(window.CmbFile->count(), 2);
}

// The file followed is the newest row's, not the last to appear first: a second test of an
// earlier file brings that file back, as does a load ending with its rows.
TEST(ChartWindow, FollowsTheFileOfTheNewestRow) {
    TableFixture table;
    AddFullTest(table, "/d/paper1");
    AddFullTest(table, "/d/news");
    TFrmChart window(table.shared);
    window.show();
    EXPECT_EQ(Drawn(window).file, "/d/news");
    AddFullTest(table, "/d/paper1");
    EXPECT_EQ(Drawn(window).file, "/d/paper1");
    EXPECT_EQ(window.CmbFile->currentText(), "/d/paper1");
    EXPECT_EQ(Drawn(window).PointCount(), 36u);
    // A restore alone counts for its archive's source.
    table.Add(full_test_rows::Rows("/d/news")[1]);
    EXPECT_EQ(Drawn(window).file, "/d/news");
    // Rows that take no part leave the file as it was.
    table.Add({"/d/other", "RLE", false, kCompressionText, 0, 0, -1});
    EXPECT_EQ(Drawn(window).file, "/d/news");

    const std::string saved = StatFileBytes(table.grid);
    table.Clear();
    EXPECT_EQ(Drawn(window).file, "");
    table.Load(saved);
    EXPECT_EQ(Drawn(window).file, "/d/news");
    ASSERT_EQ(window.CmbFile->count(), 2);
    EXPECT_EQ(window.CmbFile->currentIndex(), 1);
}

// The window keeps the plot's frame between repaints: what the screen shows after each row, a
// change of file, of view, of size and a delete is what painting the chart afresh draws.
TEST(ChartWindow, TheKeptFrameShowsWhatAFreshPaintDraws) {
    TableFixture table;
    TFrmChart window(table.shared);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ChartCanvas& canvas = *window.PaintChart;
    const auto settle = [] {
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    };
    const auto check = [&](const std::string& step) {
        settle();
        const QRect at(canvas.mapTo(&window, QPoint(0, 0)), canvas.size());
        const QImage shown =
            QGuiApplication::primaryScreen()
                ->grabWindow(window.winId(), at.x(), at.y(), at.width(), at.height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        QImage fresh(canvas.size(), QImage::Format_RGB32);
        fresh.fill(Qt::white);
        QPainter painter(&fresh);
        ChartPlot(canvas.Chart(), canvas.font(), QRectF(canvas.rect())).Paint(painter);
        painter.end();
        EXPECT_EQ(shown, fresh) << step;
    };
    check("empty");
    const auto rows = full_test_rows::Rows("/d/paper1");
    for (size_t i = 0; i < rows.size(); i += 5) {
        table.Add(rows[i]);
        check("row " + std::to_string(i));
    }
    AddFullTest(table, "/d/news");
    check("second file");
    ShowKind(window, ChartKind::kDecompression);
    check("restores");
    window.resize(window.width() + 37, window.height() - 23);
    check("resized");
    table.Delete(1, 40);
    check("deleted");
}

TEST(ChartWindow, HoveringAPointShowsItsRow) {
    TableFixture table;
    AddFullTest(table, "/d/paper1");
    TFrmChart window(table.shared);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ChartCanvas& canvas = *window.PaintChart;

    const auto& markers = canvas.Plot().Markers();
    ASSERT_EQ(markers.size(), 18u);
    // LZW with BWT: the tip is the row's cells, as the grid has them.
    const StatChart& chart = Drawn(window);
    for (size_t i = 0; i < markers.size(); ++i) {
        const PlotMarker& m = markers[i];
        const ChartPoint& p = chart.series[m.series].points[m.point];
        if (p.cells[1] != "LZW" || !p.bwt) continue;
        EXPECT_EQ(canvas.TipAt(m.pos).toStdString(), ChartPointTip(p, table.grid.Row(0)));
        EXPECT_EQ(p.cells, table.grid.Row(19));
        QTest::mouseMove(&canvas, m.pos.toPoint());
        EXPECT_EQ(canvas.Hovered(), static_cast<int>(i));
    }
    const QPointF corner(2, 2);
    EXPECT_TRUE(canvas.TipAt(corner).isEmpty());
    QTest::mouseMove(&canvas, corner.toPoint());
    EXPECT_EQ(canvas.Hovered(), -1);
}

TEST(ChartWindow, PointsOnTopOfEachOtherAreAllNamed) {
    TableFixture table;
    table.Add({"/d/a", "LZSS", true, kCompressionText, 1000, 400, 20});
    table.Add({"/d/a", "LZ77", true, kCompressionText, 1000, 400, 20});
    table.Add({"/d/a", "RLE", false, kCompressionText, 1000, 990, 2});
    TFrmChart window(table.shared);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto& markers = window.PaintChart->Plot().Markers();
    ASSERT_EQ(markers.size(), 3u);
    const auto header = table.grid.Row(0);
    const auto tip = [&](int row) {
        return ChartPointTip(*ChartPointOfRow(table.grid.Row(row), row, ChartKind::kCompression),
                             header);
    };
    EXPECT_EQ(window.PaintChart->TipAt(markers[0].pos).toStdString(), tip(1) + "\n\n" + tip(2));
    EXPECT_EQ(window.PaintChart->TipAt(markers[2].pos).toStdString(), tip(3));
}

// What a person must be able to see: every point inside the plot, none under the legend, each
// in its algorithm's colour, plain and BWT runs apart.
TEST(ChartPicture, PointsInsideThePlotInTheirColoursAndTheLegendBeside) {
    TableFixture table;
    AddFullTest(table, "/d/paper1");
    table.Add({"/d/paper1", "RLE", false, kCompressionText, 10, 10, 0});  // a 0 ms run too
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(11);
    for (const ChartKind kind : {ChartKind::kCompression, ChartKind::kDecompression}) {
        const StatChart chart = BuildStatChart(table.grid, kind, "");
        const QSize size(760, 480);
        const ChartPlot plot(chart, font, QRectF(QPointF(0, 0), QSizeF(size)));
        const QImage image = ChartImage(chart, font, size);
        EXPECT_GT(plot.LegendArea().left(), plot.PlotArea().right());
        EXPECT_LE(plot.LegendArea().right(), size.width());
        ASSERT_EQ(plot.Markers().size(), chart.PointCount());
        for (const auto& m : plot.Markers()) {
            EXPECT_TRUE(plot.PlotArea().adjusted(2, 2, -2, -2).contains(m.pos)) << m.pos.x();
            const ChartSeries& s = chart.series[m.series];
            const QColor want = SeriesColour(s.colour);
            const QColor got = image.pixelColor(m.pos.toPoint());
            EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                          std::abs(got.blue() - want.blue()),
                      90)
                << s.algorithm << " " << got.name().toStdString() << " "
                << want.name().toStdString();
        }
    }
    // The nine algorithms' colours are all different.
    for (int a = 0; a < 10; ++a) {
        for (int b = a + 1; b < 10; ++b) EXPECT_NE(SeriesColour(a), SeriesColour(b));
    }
}

TEST(ChartWindow, SavesPngAndSvgAndSaysWhenItCannot) {
    TableFixture table;
    AddFullTest(table, "/d/paper1");
    const TempDir dir;
    TFrmChart window(table.shared);  // never shown: saving reads the table itself
    window.resize(900, 600);
    using Answer = ScriptedDialog::Answer;
    auto dialog = std::make_unique<ScriptedDialog>(std::deque<std::optional<Answer>>{
        Answer{dir.File("plain"), 1},      // PNG by the filter
        Answer{dir.File("vector"), 2},     // SVG by the filter
        Answer{dir.File("named.SVG"), 1},  // the name's own extension wins
        Answer{dir.File("no/such/dir.png"), 1},
    });
    const std::vector<std::string>& seen = dialog->seen_names;
    window.SetSaveDialog(std::move(dialog));
    EXPECT_EQ(window.SaveDialog().Filter(), kChartImageFilter);

    window.BtnSaveClick();
    EXPECT_EQ(window.LabelStatus->text().toStdString(),
              "Диаграмма сохранена: " + dir.File("plain.png"));
    const QImage png(QString::fromStdString(dir.File("plain.png")));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), window.PaintChart->size().expandedTo(QSize(640, 420)));

    window.BtnSaveClick();
    window.BtnSaveClick();
    for (const char* name : {"vector.svg", "named.SVG"}) {
        QFile svg(QString::fromStdString(dir.File(name)));
        ASSERT_TRUE(svg.open(QIODevice::ReadOnly)) << name;
        const QByteArray text = svg.readAll();
        EXPECT_TRUE(text.startsWith("<?xml")) << name;
        EXPECT_TRUE(text.contains("<svg")) << name;
        EXPECT_TRUE(text.contains("Arithmetic adaptive")) << name;  // the legend, as text
    }

    window.BtnSaveClick();
    EXPECT_TRUE(window.LabelStatus->text().startsWith(
        QStringLiteral("Не удалось сохранить диаграмму в ") +
        QString::fromStdString(dir.File("no/such/dir.png")) + QStringLiteral(": ")));
    EXPECT_EQ(ListDir(dir.path()),
              (std::vector<std::string>{"named.SVG", "plain.png", "vector.svg"}));

    // Cancelled: nothing written, the last message stays.
    const QString before = window.LabelStatus->text();
    window.BtnSaveClick();
    EXPECT_EQ(window.LabelStatus->text(), before);
    EXPECT_EQ(ListDir(dir.path()).size(), 3u);
    // First a name beside the charted file, then the last one chosen.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], "/d/paper1-диаграмма");
    EXPECT_EQ(seen[1], dir.File("plain"));
}

TEST(ChartWindow, AnEmptyTableAndAOneRowTableDrawWithoutPoints) {
    TableFixture table;
    TFrmChart window(table.shared);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.PaintChart->Plot().Markers().empty());
    EXPECT_FALSE(window.PaintChart->grab().isNull());

    table.Add({"/d/empty", "LZW", false, kCompressionText, 0, 0, 0});  // "-" ratio: no point
    EXPECT_EQ(Drawn(window).PointCount(), 0u);
    table.Add({"/d/empty.lzw", "LZW", false, kDecompressionText, -1, -1, 0});
    ShowKind(window, ChartKind::kDecompression);
    EXPECT_EQ(Drawn(window).PointCount(), 1u);
    EXPECT_EQ(Drawn(window).file, "/d/empty");
    EXPECT_FALSE(window.PaintChart->grab().isNull());
}

// A shown window draws a burst of changes once, on the next turn of the event loop; a hidden
// one does nothing until it is shown again, and then draws the table as it is.
TEST(ChartWindow, FollowsTheTableOncePerTurnWhileShownAndNotAtAllWhileHidden) {
    TableFixture table;
    TFrmChart window(table.shared);
    AddFullTest(table, "/d/paper1");
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.RefreshPending());  // never shown: the rows are not even read
    EXPECT_EQ(window.Chart().PointCount(), 0u);
    window.show();
    EXPECT_FALSE(window.RefreshPending());  // drawn before it first shows
    EXPECT_EQ(window.Chart().PointCount(), 18u);

    AddFullTest(table, "/d/news");
    table.Add({"/d/news", "Mine", false, kCompressionText, 100, 10, 1});
    EXPECT_TRUE(window.RefreshPending());
    EXPECT_EQ(window.Chart().file, "/d/paper1");  // not during the change itself
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.RefreshPending());
    EXPECT_EQ(window.Chart().file, "/d/news");
    EXPECT_EQ(window.Chart().PointCount(), 19u);

    window.close();
    table.Delete(1, 36);
    table.Add({"/d/x", "LZW", false, kCompressionText, 100, 10, 1});
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.RefreshPending());
    EXPECT_EQ(window.Chart().file, "/d/news");
    EXPECT_EQ(window.CmbFile->count(), 2);
    window.show();
    EXPECT_EQ(window.Chart().file, "/d/x");
    EXPECT_EQ(window.CmbFile->count(), 2);  // /d/news and /d/x
    EXPECT_EQ(window.CmbFile->currentText(), "/d/x");
}

// The hover text and the file list's tips show cells as they stand: text that looks like markup
// draws no big red letters and loads no picture.
TEST(ChartWindow, CellsThatLookLikeMarkupAreShownAsPlainText) {
    const std::string bold = "<b><font size=40 color=red>x</font></b>";
    const std::string image = "<img src=\"/nonexistent/pb.png\"> & more";
    TableFixture table;
    table.Add({bold, image, false, kCompressionText, 100, 50, 5});
    TFrmChart window(table.shared);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto& markers = window.PaintChart->Plot().Markers();
    ASSERT_EQ(markers.size(), 1u);
    QTest::mouseMove(window.PaintChart, markers[0].pos.toPoint());
    ASSERT_TRUE(QToolTip::isVisible());
    const auto plain_of = [](const QString& html) {
        QTextDocument doc;
        doc.setHtml(html);
        return doc.toPlainText().replace(QChar::LineSeparator, u'\n').toStdString();
    };
    const std::string tip = ChartPointTip(window.Chart().series[0].points[0], table.grid.Row(0));
    EXPECT_NE(tip.find(bold), std::string::npos);
    EXPECT_EQ(plain_of(QToolTip::text()), tip);
    EXPECT_EQ(plain_of(window.CmbFile->itemData(0, Qt::ToolTipRole).toString()), bold);
    EXPECT_EQ(window.LabelStatus->textFormat(), Qt::PlainText);  // it quotes saved names
    QToolTip::hideText();
}

// Whatever the cells hold, the SVG is well-formed XML, holds no script, and says in its
// description which file it shows.
TEST(ChartPicture, HostileCellsGiveAWellFormedSvgWithoutScript) {
    struct Case {
        std::string file;
        std::string algorithm;
    };
    const Case cases[] = {
        {"/d/</desc><script>alert(1)</script>", "<script>alert(2)</script>"},
        {"/d/a & b < c > \"d\" 'e'", "&amp;"},
        {"/d/bad \xff\xfe utf-8 \x01\x1b.txt", "ctl\x02"},
        {"/d/]]><!-- <?x?>", "<![CDATA[x]]>"},
    };
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TableFixture table;
        table.Add({c.file, c.algorithm, false, kCompressionText, 100, 50, 5});
        table.Add({c.file + ".lzw", c.algorithm, false, kDecompressionText, -1, -1, 3});
        for (const ChartKind kind : {ChartKind::kCompression, ChartKind::kDecompression}) {
            const StatChart chart = BuildStatChart(table.grid, kind, "");
            ASSERT_EQ(chart.PointCount(), 1u);
            QXmlStreamReader xml(ChartSvg(chart, font, QSize(700, 460)));
            QString desc;
            QString title;
            QStringList texts;
            while (!xml.atEnd()) {
                if (xml.readNext() != QXmlStreamReader::StartElement) continue;
                const QString name = xml.name().toString();
                EXPECT_NE(name.toLower(), "script");
                if (name == "desc") desc = xml.readElementText();
                if (name == "title") title = xml.readElementText();
                if (name == "text") texts << xml.readElementText();
            }
            EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
            EXPECT_EQ(desc.toStdString(), MarkupSafeText(c.file));
            EXPECT_EQ(title, QStringLiteral("Диаграмма"));
            EXPECT_TRUE(texts.contains(QString::fromStdString(MarkupSafeText(c.algorithm))))
                << texts.join('|').toStdString();
        }
    }
}

}  // namespace
