// Measures a set of note recordings as the recordings' tests do, prints every measure of every
// note with the largest step between neighbours, and draws each measure across the notes:
//   measure_recordings [FOLDER [PICTURE.png]]
// FOLDER defaults to the build's program folder, the picture to recordings_measures.png in the
// current folder. Each panel of the picture shows one measure over the 13 notes, its steps
// between neighbours green where they stay under the just-noticeable difference, red where not.
// Exits 0 once it has measured every note, whether the bounds hold or not.
#include "analysis/audio_analysis.h"
#include "analysis/note_measures.h"
#include "exercise/note_catalogue.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace brelsamo;
using namespace brelsamo::analysis;

namespace {

// Turns a folder of note recordings into a Markdown table on stdout and a PNG of small line
// charts. main reads and measures the notes in ascending order, then walks the rows of
// NoteMeasures, printing each row and building a Series from it at the same time. LargestStep
// picks the step a row reports, and DrawPicture lays the collected series out in a grid through
// DrawPanel. Neighbours are adjacent entries of one vector of notes, so its order decides what
// counts as a step, and every series must hold its values in that same order.
constexpr const char* DefaultFolder = BRELSAMO_PROGRAM_DIR;
constexpr const char* DefaultPicture = "recordings_measures.png";
constexpr int ExitFailure = 1;

// The picture: a panel a measure, four panels a row.
constexpr int PanelColumns = 4;
constexpr int PanelWidth = 470;
constexpr int PanelHeight = 230;
constexpr int Margin = 36;       // room for the title and the notes' names
constexpr int PointRadius = 3;
constexpr int TitlePointSize = 9;
constexpr int NamePointSize = 7;
// Keeps the value axis from collapsing: with equal values and no minSpan, hi - lo would be 0 and
// DrawPanel would divide by it.
constexpr double SmallestSpan = 1e-6;
constexpr double BoundsAcross = 4.0;   // a measure's axis spans at least four of its bounds
constexpr double PerCent = 100.0;
constexpr double MillisecondsPerSecond = 1000.0;

struct Note {
    std::string name;
    NoteMeasurement m;
};

// One panel's series: a value a note, and whether each neighbour step is within its bound.
struct Series {
    std::string title;
    std::vector<double> values;
    // One entry shorter than values: entry i belongs to the line from value i to value i + 1.
    std::vector<bool> stepOk;
    double minSpan = 0.0;   // the value axis spans at least this much, so that steps show at their size
};

// Returns the step with the greatest magnitude, its sign kept: of +0.4 and -0.7 it gives -0.7. On
// a tie the lower pair wins. where receives the index of the pair's lower note, but is written
// only when some step is not zero, so the caller must set it beforehand.
double LargestStep(std::size_t row, const std::vector<Note>& notes, std::size_t& where)
{
    double largest = 0.0;
    for (std::size_t i = 0; i + 1 < notes.size(); ++i) {
        const double step = NeighbourStep(row, notes[i].m, notes[i + 1].m);
        if (std::abs(step) > std::abs(largest)) {
            largest = step;
            where = i;
        }
    }
    return largest;
}

// Needs at least one value, a stepOk entry for each neighbouring pair, and as many notes as
// values. The painter's font and brush are put back at the end because the panels share one
// painter.
void DrawPanel(QPainter& painter, const QRect& area, const Series& s, const std::vector<Note>& notes)
{
    painter.setPen(Qt::black);
    painter.drawText(area.adjusted(4, 2, -4, 0), Qt::AlignTop | Qt::AlignLeft, QString::fromStdString(s.title));
    const QRect plot = area.adjusted(Margin, Margin / 2 + 8, -8, -Margin / 2 - 6);
    painter.setPen(Qt::lightGray);
    painter.drawRect(plot);
    double lo = *std::min_element(s.values.begin(), s.values.end());
    double hi = *std::max_element(s.values.begin(), s.values.end());
    // Widens a narrow range about its middle, so that small steps are not blown up to the panel's
    // full height. Values from 10 to 12 with a minSpan of 6 give an axis from 8 to 14.
    const double span = std::max({hi - lo, s.minSpan, SmallestSpan});
    lo = (lo + hi - span) / 2.0;
    hi = lo + span;
    const auto at = [&](std::size_t i) {
        // Each note has an equal slot and its point sits in the middle, half a slot in from the
        // frame at either end. With 13 values the first lies at 0.5/13 of the width.
        const double x = plot.left() + plot.width() * (static_cast<double>(i) + 0.5) / static_cast<double>(s.values.size());
        // Image y grows downwards, so the height is subtracted from the bottom edge.
        const double y = plot.bottom() - plot.height() * (s.values[i] - lo) / (hi - lo);
        return QPointF(x, y);
    };
    painter.setPen(Qt::darkGray);
    painter.drawText(QRect(area.left(), plot.top() - 2, Margin - 2, 14), Qt::AlignRight, QString::number(hi, 'g', 3));
    painter.drawText(QRect(area.left(), plot.bottom() - 12, Margin - 2, 14), Qt::AlignRight, QString::number(lo, 'g', 3));
    for (std::size_t i = 0; i + 1 < s.values.size(); ++i) {
        painter.setPen(QPen(s.stepOk[i] ? QColor(0, 150, 0) : QColor(220, 0, 0), s.stepOk[i] ? 1.5 : 3.0));
        painter.drawLine(at(i), at(i + 1));
    }
    painter.setPen(Qt::black);
    painter.setBrush(Qt::black);
    const QFont title = painter.font();
    QFont small = title;
    small.setPointSize(NamePointSize);
    painter.setFont(small);
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        painter.drawEllipse(at(i), PointRadius, PointRadius);
        painter.drawText(QRectF(at(i).x() - 20, plot.bottom() + 2, 40, 14), Qt::AlignHCenter,
                         QString::fromStdString(notes[i].name));
    }
    painter.setFont(title);
    // A brush left black would make the next panel's drawRect fill its plot area.
    painter.setBrush(Qt::NoBrush);
}

bool DrawPicture(const std::vector<Series>& series, const std::vector<Note>& notes, const std::string& path)
{
    // Rounds up, so that a last row that is only partly filled still gets its height: 13 series
    // give (13 + 3) / 4 = 4 rows.
    const int rows = (static_cast<int>(series.size()) + PanelColumns - 1) / PanelColumns;
    QImage image(PanelColumns * PanelWidth, rows * PanelHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPointSize(TitlePointSize);
    painter.setFont(font);
    for (std::size_t i = 0; i < series.size(); ++i) {
        const int column = static_cast<int>(i) % PanelColumns;
        const int row = static_cast<int>(i) / PanelColumns;
        DrawPanel(painter, QRect(column * PanelWidth, row * PanelHeight, PanelWidth, PanelHeight), series[i], notes);
    }
    // Painting is finished before the image is saved.
    painter.end();
    return image.save(QString::fromStdString(path), "PNG");
}

}  // namespace

int main(int argc, char** argv)
{
    // Text is drawn into an image only: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must come after the platform is set, which it reads on construction, and before any font or
    // text is used.
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The count includes the program's name, so 3 means both optional arguments. A first argument
    // with a leading dash gets the usage text instead of being taken for a folder.
    if (arguments.size() > 3 || (arguments.size() > 1 && arguments[1].startsWith('-'))) {
        std::cerr << "usage: measure_recordings [FOLDER [PICTURE.png]]\n";
        return 2;
    }
    const std::string folder = arguments.size() > 1 ? arguments[1].toStdString() : DefaultFolder;
    const std::string picture = arguments.size() > 2 ? arguments[2].toStdString() : DefaultPicture;

    std::vector<Note> notes;
    for (NoteIndex n = FirstNote; n <= LastNote; ++n) {
        std::string error;
        const std::string path = folder + "/" + std::string(FindNote(n)->SoundFile);
        const auto pcm = ReadWav(path, &error);
        // One unreadable note ends the run before any of the table is printed, since a gap would
        // make two notes neighbours that are not.
        if (!pcm) {
            std::cerr << "measure_recordings: " << error << '\n';
            return ExitFailure;
        }
        const auto m = MeasureNote(pcm->mono, pcm->sampleRate, FrequencyOfMidiKey(MidiKey(n)));
        if (!m) {
            std::cerr << "measure_recordings: cannot measure " << path << '\n';
            return ExitFailure;
        }
        notes.push_back({DecodeForDisplay(FindNote(n)->LatinName), *m});
    }

    std::vector<Series> series;
    std::printf("| measure | unit |");
    for (const Note& n : notes)
        std::printf(" %s |", n.name.c_str());
    std::printf(" largest step | where | bound |\n|---|---|");
    for (std::size_t i = 0; i < notes.size(); ++i)
        std::printf("---|");
    std::printf("---|---|---|\n");
    int over = 0;
    for (std::size_t row = 0; row < MeasureCount; ++row) {
        const NoteMeasure& measure = NoteMeasures[row];
        // Relative steps and their bounds are in per cent; those of the other kinds are in dB.
        const bool percent = measure.step == StepKind::Relative;
        std::printf("| %s | %s |", std::string(measure.name).c_str(), std::string(measure.unit).c_str());
        Series s{std::string(measure.name), {}, {}};
        for (std::size_t i = 0; i < notes.size(); ++i) {
            // This kind compares the partials of two notes, so no single note has a value: its
            // cells stay blank, and the panel plots at each note the step up from the note below,
            // with 0 for the first.
            if (measure.step == StepKind::PartialsRms) {
                std::printf(" |");
                s.values.push_back(i == 0 ? 0.0 : NeighbourStep(row, notes[i - 1].m, notes[i].m));
            } else {
                std::printf(" %.2f |", notes[i].m.values[row]);
                s.values.push_back(notes[i].m.values[row]);
            }
            // Strictly below, as in the recordings' tests: a step equal to its bound counts as
            // over.
            if (i + 1 < notes.size())
                s.stepOk.push_back(std::abs(NeighbourStep(row, notes[i].m, notes[i + 1].m)) < measure.bound);
        }
        std::size_t where = 0;
        const double largest = LargestStep(row, notes, where);
        const bool ok = std::abs(largest) < measure.bound;
        // Counts measures, not pairs: a measure with several steps over its bound adds one.
        over += ok ? 0 : 1;
        std::printf(" %+.2f%s | %s → %s | %.0f%s%s |\n", largest, percent ? " %" : " dB", notes[where].name.c_str(),
                    notes[where + 1].name.c_str(), measure.bound, percent ? " %" : " dB", ok ? "" : " OVER");
        if (measure.step == StepKind::PartialsRms)
            s.title += " (RMS of the changes, at each upper note)";
        s.title += "  [" + std::string(measure.unit) + "]";
        char largestText[64];
        std::snprintf(largestText, sizeof largestText, "  largest step %+.2f%s (bound %.0f)", largest, percent ? " %" : " dB",
                      measure.bound);
        s.title += largestText;
        double meanMagnitude = 0.0;
        for (double v : s.values)
            meanMagnitude += std::abs(v) / static_cast<double>(s.values.size());
        // Converts the bound to the axis's own unit. A 10 % bound on values averaging 50 gives 4 *
        // 10 * 50 / 100 = 20, so a step of 5, right at the bound, covers a quarter of the axis; a
        // dB bound is just multiplied by four. Magnitudes are averaged so that values of opposite
        // sign do not cancel.
        s.minSpan = BoundsAcross * measure.bound * (percent ? meanMagnitude / PerCent : 1.0);
        series.push_back(std::move(s));
    }

    // These four have no row in the table and no minSpan, so their axes fit their own values.
    Series ratio{"early over late decay of the level", {}, {}};
    Series notches{"beat notches, partials 2-8", {}, {}};
    Series noise{"noise between partials, under the fundamental  [dB]", {}, {}};
    Series onset{"onset in the file  [ms]", {}, {}};
    for (const Note& n : notes) {
        ratio.values.push_back(n.m.earlyOverLateDecay);
        notches.values.push_back(n.m.beatNotches);
        noise.values.push_back(n.m.noiseDb);
        onset.values.push_back(n.m.onsetSeconds * MillisecondsPerSecond);
    }
    // No bound is checked for these, so all their lines are drawn green.
    for (Series* s : {&ratio, &notches, &noise, &onset})
        s->stepOk.assign(notes.size() - 1, true);
    // Sorts a copy, because the panel needs the ratios in note order. The median of 13 is entry 6,
    // the seventh; an even count would give the upper of the middle two.
    std::vector<double> sorted = ratio.values;
    std::sort(sorted.begin(), sorted.end());
    std::printf("\nearly (%.2f-%.2f s) over late (%.1f-%.1f s) decay of the level: median %.2f, from %.2f to %.2f\n",
                EarlyDecayFromSeconds, EarlyDecayToSeconds, LateDecayFromSeconds, LateDecayToSeconds,
                sorted[sorted.size() / 2], sorted.front(), sorted.back());
    std::printf("beat notches in partials 2-8:");
    for (double v : notches.values)
        std::printf(" %.0f", v);
    std::printf("\nnoise between partials, dB under the fundamental:");
    for (double v : noise.values)
        std::printf(" %.1f", v);
    std::printf("\nonset, ms:");
    for (double v : onset.values)
        std::printf(" %.2f", v);
    // Takes the first row of NoteMeasures for the loudness, so the label printed with it depends
    // on that table's order.
    const auto loudness = std::minmax_element(series[0].values.begin(), series[0].values.end());
    std::printf("\nloudness spread (BS.1770): %.2f dB\n%d measure(s) over their bound\n", *loudness.second - *loudness.first,
                over);
    series.push_back(ratio);
    series.push_back(notches);
    series.push_back(noise);
    series.push_back(onset);
    // The table is already printed by now, so a picture that cannot be written costs only the
    // picture and the exit code.
    if (!DrawPicture(series, notes, picture)) {
        std::cerr << "measure_recordings: cannot write " << picture << '\n';
        return ExitFailure;
    }
    std::printf("picture: %s\n", picture.c_str());
    return 0;
}
