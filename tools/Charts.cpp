/*
 * Draws the measurements of the pedal as four pictures and writes them to a folder together with a
 * text of the figures. Each chart function starts from a blank image, adds the heading, maps data
 * to pixels through Axes, and returns the image with the names, colours and plot areas of what it
 * drew. Within a plot the order matters: grid and labels first, then a clip to the plot area, then
 * the data. Legends go outside that clip. The file-level colours and sizes are constants, so the
 * charts can be drawn in any order. writeReport renders all four before it writes the first file.
 */
#include "Charts.h"

#include "editor/Fonts.h"

#include <cmath>
#include <functional>
#include <iterator>

namespace charts
{
namespace
{
    using measure::decibels;

    using fonts::font;

    // Both JUCE versions lay a line out the same way; only their shortcuts differ.
    float textWidth (const juce::Font& f, const juce::String& text)
    {
        // The bounding box covers every glyph (-1 means up to the last) and counts white space, so
        // the double spaces inside legend labels add to the width.
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (f, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    }

    // Sizes in pixels, chosen to read at 100 % on a laptop screen.
    constexpr float titleHeight = 24.0f, subtitleHeight = 15.0f, labelHeight = 15.0f, tickHeight = 14.0f;
    // Inset of the headings and footnotes from the left and right edges. The plots choose their
    // own, wider left edge, to leave room for tick labels and the y title.
    constexpr int margin = 24;

    // Colours are 0xAARRGGBB; the leading ff makes them opaque, and the drawing code thins them
    // with withAlpha where something should show through.
    const juce::Colour ink (0xff202830), faint (0xff6a7480), gridLine (0xffe3e7ec), paper (0xffffffff);

    // One colour per factory program, in their order, and one per Sustain setting.
    const juce::Colour programColours[] = { juce::Colour (0xffc0392b), juce::Colour (0xffe08e0b), juce::Colour (0xff7d3c98), juce::Colour (0xff138d75) };
    const juce::Colour sustainColours[] = { juce::Colour (0xff85c1e9), juce::Colour (0xff2e86c1), juce::Colour (0xff1b2f6b) };
    // From the dark side of the tone knob to its bright side.
    const juce::Colour toneColours[] = { juce::Colour (0xff1b2f6b), juce::Colour (0xff4a69bd), juce::Colour (0xff7f8c8d), juce::Colour (0xffe08e0b), juce::Colour (0xffc0392b) };
    const juce::Colour harmonicColour (0xff2e5fa8), aliasColour (0xffd62728), outOfBandColour (0xffbfc5cc);

    // Every chart starts here. The Graphics is a temporary that ends with its statement, so the
    // fill is finished before the image is handed on.
    juce::Image blank (int w, int h)
    {
        juce::Image image (juce::Image::RGB, w, h, true);
        juce::Graphics (image).fillAll (paper);
        return image;
    }

    // The title takes y 14 to 44 and the subtitle 44 to 66, so whatever a chart draws next has to
    // start below 66; the legend rows start at 70 and 72.
    void heading (juce::Graphics& g, int w, const juce::String& title, const juce::String& subtitle)
    {
        g.setColour (ink);
        g.setFont (font (titleHeight, juce::Font::bold));
        g.drawText (title, margin, 14, w - 2 * margin, 30, juce::Justification::centredLeft);
        g.setColour (faint);
        g.setFont (font (subtitleHeight));
        g.drawText (subtitle, margin, 44, w - 2 * margin, 22, juce::Justification::centredLeft);
    }

    // The text takes the strip from 22 to 4 pixels above the bottom edge. Axis titles and captions
    // must end above it.
    void footnote (juce::Graphics& g, int w, int h, const juce::String& text)
    {
        g.setColour (faint);
        g.setFont (font (tickHeight - 1.0f));
        g.drawText (text, margin, h - 22, w - 2 * margin, 18, juce::Justification::centredLeft);
    }

    // Explains the letters that knobText prints, so a chart that shows knobText in its legend also
    // carries this as its footnote.
    const juce::String knobsNote ("V, T, S: the Volume, Tone and Sustain knobs, 0 to 1");

    // A rectangle of the image mapped to data coordinates, linear or logarithmic in x.
    struct Axes
    {
        // Plot area in image pixels. x0 and y0 belong to its left and bottom edges, x1 and y1 to
        // its right and top. The two ends of a range must differ, and with logX both x0 and x1
        // must be above zero, since their ratio goes into a logarithm.
        juce::Rectangle<float> area;
        double x0, x1, y0, y1;
        bool logX = false;

        // Nothing is clamped: a value outside x0 to x1 lands outside the area, and the callers
        // rely on a clip region to hide it. On the logarithmic 20 to 20000 axis, 200 Hz gives log
        // 10 / log 1000, a third of the way across.
        float xAt (double x) const
        {
            const double t = logX ? std::log (x / x0) / std::log (x1 / x0) : (x - x0) / (x1 - x0);
            return area.getX() + (float) t * area.getWidth();
        }
        // Pixels grow downwards while values grow upwards, so the offset is taken from the bottom
        // edge. On an axis from -60 to 0, a level of -15 lies at 0.75 of the height above the
        // bottom.
        float yAt (double y) const { return area.getBottom() - (float) ((y - y0) / (y1 - y0)) * area.getHeight(); }
        // The inverse of xAt, used to find which frequencies a pixel column covers. A change to
        // one mapping must be made in the other, or the spectrum's columns would drift away from
        // the grid and the harmonic markers.
        double xOf (float px) const
        {
            const double t = (px - area.getX()) / area.getWidth();
            return logX ? x0 * std::pow (x1 / x0, t) : x0 + t * (x1 - x0);
        }

        // Draws partly outside the area: ticks reach 5 pixels out and labels further, so this has
        // to run before the caller clips to the plot. Curves drawn afterwards then lie over the
        // grid.
        void gridAndTicks (juce::Graphics& g, const std::vector<double>& xs, const std::vector<juce::String>& xLabels, const std::vector<double>& ys, const juce::String& yUnit = {}) const
        {
            g.setFont (font (tickHeight));
            for (size_t i = 0; i < xs.size(); ++i)
            {
                const float x = xAt (xs[i]);
                g.setColour (gridLine);
                g.drawVerticalLine (juce::roundToInt (x), area.getY(), area.getBottom());
                g.setColour (ink);
                g.drawVerticalLine (juce::roundToInt (x), area.getBottom(), area.getBottom() + 5.0f);
                // There may be fewer labels than grid lines; the lines left over stay unlabelled.
                // Each label is centred in a box 80 pixels wide around its line.
                if (i < xLabels.size())
                    g.drawText (xLabels[i], juce::Rectangle<float> (x - 40.0f, area.getBottom() + 6.0f, 80.0f, 18.0f), juce::Justification::centredTop);
            }
            for (auto y : ys)
            {
                const float py = yAt (y);
                g.setColour (gridLine);
                g.drawHorizontalLine (juce::roundToInt (py), area.getX(), area.getRight());
                g.setColour (ink);
                g.drawHorizontalLine (juce::roundToInt (py), area.getX() - 5.0f, area.getX());
                // Labels are rounded to whole numbers, so the steps in ys should be whole too. The
                // box ends 8 pixels left of the plot and is right-aligned, which lines up the last
                // characters whatever the length.
                g.drawText (juce::String (juce::roundToInt (y)) + yUnit, juce::Rectangle<float> (area.getX() - 66.0f, py - 9.0f, 58.0f, 18.0f), juce::Justification::centredRight);
            }
            // The frame comes last, so the ends of the light grid lines don't cut into it.
            g.setColour (ink);
            g.drawRect (area, 1.0f);
        }

        void axisTitles (juce::Graphics& g, const juce::String& xTitle, const juce::String& yTitle) const
        {
            g.setColour (ink);
            g.setFont (font (labelHeight));
            g.drawText (xTitle, juce::Rectangle<float> (area.getX(), area.getBottom() + 26.0f, area.getWidth(), 20.0f), juce::Justification::centred);
            // The y title reads upwards along the axis.
            juce::Graphics::ScopedSaveState state (g);
            // The box is laid out level around this centre, then turned a quarter turn about the
            // same point, so its height of 20 becomes its width: 88 to 68 pixels left of the plot.
            // That just clears the tick labels, which start 66 pixels out. The saved state undoes
            // the rotation on return.
            const auto centre = juce::Point<float> (area.getX() - 78.0f, area.getCentreY());
            g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
            g.drawText (yTitle, juce::Rectangle<float> (centre.x - 200.0f, centre.y - 10.0f, 400.0f, 20.0f), juce::Justification::centred);
        }
    };

    // One legend row. A plain line is the default, and swatch wins over dashed when both are set.
    struct LegendEntry
    {
        juce::String text;
        juce::Colour colour;
        bool dashed = false;
        bool swatch = false; // a filled square rather than a line
    };

    // legendSize and legend both work from these, so the box that is recorded for a chart matches
    // the box that is drawn.
    constexpr float legendRowHeight = 22.0f, legendSample = 34.0f, legendPadding = 10.0f;

    // Measures with the tick font, the same one legend draws with; a different font in either
    // place would make the text overrun its box or leave a gap. No entries give 0.
    float widestText (const std::vector<LegendEntry>& entries)
    {
        const auto f = font (tickHeight);
        float widest = 0.0f;
        for (const auto& e : entries)
            widest = std::max (widest, textWidth (f, e.text));
        return widest;
    }

    // The width and height of a legend's box.
    juce::Point<float> legendSize (juce::Graphics&, const std::vector<LegendEntry>& entries)
    {
        // Across: padding, sample, padding, text, padding. With a widest text of 100 pixels that
        // is 30 + 34 + 100 = 164. Down: three entries need 20 + 66 = 86.
        return { legendPadding * 3 + legendSample + widestText (entries), legendPadding * 2 + legendRowHeight * (float) entries.size() };
    }

    // A boxed legend with its top-left corner at `at`.
    void legend (juce::Graphics& g, juce::Point<float> at, const std::vector<LegendEntry>& entries)
    {
        constexpr float rowHeight = legendRowHeight, sample = legendSample, padding = legendPadding;
        g.setFont (font (tickHeight));
        const float widest = widestText (entries);
        const auto size = legendSize (g, entries);
        const juce::Rectangle<float> box (at.x, at.y, size.x, size.y);
        // Nearly opaque, so a grid line or curve under the legend fades but does not vanish.
        g.setColour (paper.withAlpha (0.92f));
        g.fillRect (box);
        g.setColour (faint);
        g.drawRect (box, 1.0f);

        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto& e = entries[i];
            // The middle of the row, on which the sample and the text are both centred: 21 pixels
            // below the box's top for the first entry, 43 for the second.
            const float y = box.getY() + padding + rowHeight * ((float) i + 0.5f);
            const float x = box.getX() + padding;
            g.setColour (e.colour);
            if (e.swatch)
                g.fillRect (x + sample / 2 - 7.0f, y - 7.0f, 14.0f, 14.0f);
            else if (e.dashed)
            {
                // Lengths in pixels: 7 drawn, 4 left open, repeated along the sample.
                const float dashes[] = { 7.0f, 4.0f };
                g.drawDashedLine ({ x, y, x + sample, y }, dashes, 2, 3.0f);
            }
            else
                g.drawLine (x, y, x + sample, y, 3.0f);
            g.setColour (ink);
            // The 4 extra pixels keep the widest text from being shortened by rounding; they come
            // out of the padding on the right.
            g.drawText (e.text, juce::Rectangle<float> (x + sample + padding, y - rowHeight / 2, widest + 4.0f, rowHeight), juce::Justification::centredLeft);
        }
    }

    // The same entries side by side in one row, from `at`, for charts whose plot has no
    // corner to spare.
    void legendRow (juce::Graphics& g, juce::Point<float> at, const std::vector<LegendEntry>& entries)
    {
        // This form draws a square for every entry and takes no notice of dashed or swatch.
        constexpr float sample = 14.0f, spacing = 28.0f;
        g.setFont (font (tickHeight));
        float x = at.x;
        for (const auto& e : entries)
        {
            g.setColour (e.colour);
            g.fillRect (x, at.y + 3.0f, sample, sample);
            g.setColour (ink);
            // Uses the font set above, so measuring and drawing agree. The next entry starts after
            // the square, a gap of 8, the text and the spacing: a text 100 pixels wide moves x on
            // by 14 + 8 + 104 + 28 = 154. The row does not wrap, so the entries together have to
            // fit the image's width.
            const float w = textWidth (g.getCurrentFont(), e.text) + 4.0f;
            g.drawText (e.text, juce::Rectangle<float> (x + sample + 8.0f, at.y, w, 20.0f), juce::Justification::centredLeft);
            x += sample + 8.0f + w + spacing;
        }
    }

    // Joins the points in the order given. ys must hold at least as many values as xs, since both
    // are read with the same index. Points outside the axes are kept, so that a line leaves the
    // plot at the right slope; the caller's clip cuts it there.
    void strokeCurve (juce::Graphics& g, const Axes& axes, const std::vector<double>& xs, const std::vector<double>& ys, juce::Colour colour, bool dashed, float thickness = 2.5f)
    {
        juce::Path path;
        for (size_t i = 0; i < xs.size(); ++i)
        {
            const float x = axes.xAt (xs[i]), y = axes.yAt (ys[i]);
            if (i == 0)
                path.startNewSubPath (x, y);
            else
                path.lineTo (x, y);
        }
        juce::PathStrokeType stroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        if (dashed)
        {
            const float dashes[] = { 9.0f, 6.0f };
            juce::Path dashedPath;
            // The result is already the outline of the dashes at the given thickness, so it is
            // filled. Stroking it would draw around the edge of each dash instead.
            stroke.createDashedStroke (dashedPath, path, dashes, 2);
            path = dashedPath;
            g.setColour (colour);
            g.fillPath (path);
            return;
        }
        g.setColour (colour);
        g.strokePath (path, stroke);
    }

    // Gives, for example, "V 0.50, T 0.50, S 1.00". Two decimals are for display only;
    // programWithKnobs compares the values themselves.
    juce::String knobText (const measure::Knobs& k)
    {
        return "V " + juce::String (k.volume, 2) + ", T " + juce::String (k.tone, 2) + ", S " + juce::String (k.sustain, 2);
    }

    // ": the <name> program" when a step of the Sustain sweep is a factory program's setting.
    juce::String programWithKnobs (const std::vector<measure::TransferCurve>& curves, const measure::Knobs& knobs)
    {
        // An exact comparison with no tolerance: a program counts as the same setting only when
        // all three knobs hold equal floats. The curves' frequency is not looked at, because a
        // program has the same knobs at each one.
        const std::equal_to<float> same;
        for (const auto& curve : curves)
        {
            const auto& k = curve.setting.knobs;
            if (curve.setting.isProgram && same (k.volume, knobs.volume) && same (k.tone, knobs.tone) && same (k.sustain, knobs.sustain))
                return ": the " + curve.setting.label + " program";
        }
        return {};
    }

    // "220 Hz", "1 kHz", "5.5 kHz".
    juce::String frequency (double hz)
    {
        // Below 1000 the value is rounded to a whole number of hertz, so 999.6 reads "1000 Hz" and
        // not "1 kHz".
        if (hz < 1000.0)
            return juce::String (juce::roundToInt (hz)) + " Hz";
        const double k = hz / 1000.0;
        // The tolerance takes up the rounding of the division, so whole kilohertz print without a
        // decimal. 5500 gives "5.5 kHz", and 12345 is shortened to "12.3 kHz".
        return std::abs (k - std::round (k)) < 1.0e-9 ? juce::String ((int) std::round (k)) + " kHz" : juce::String (k, 1) + " kHz";
    }
} // namespace

//==============================================================================
Chart transferCurves (const std::vector<measure::TransferCurve>& curves)
{
    // The image comes first, then the series and the legend boxes, which fill up as the chart is
    // drawn.
    Chart chart { blank (width, transferHeight), {}, {} };
    juce::Graphics g (chart.image);
    heading (g, width, "Transfer curves", "Output peak against input level: a sine at 48 kHz, read in its steady state once the 15 ms ramps are done");

    // Columns: the sine's frequency; rows: the factory programs, then the Sustain sweep.
    constexpr float left = 100.0f, columnGap = 120.0f, top = 130.0f, rowGap = 130.0f;
    // What remains after the left edge, the gap between the columns and 40 pixels at the right is
    // shared by two columns. A width of 1600 would give (1600 - 100 - 120 - 40) / 2 = 670. A third
    // frequency would need this divisor changed.
    const float panelWidth = ((float) width - left - columnGap - 40.0f) / 2.0f;
    const float panelHeight = ((float) transferHeight - top - rowGap - 80.0f) / 2.0f;

    std::vector<double> ticks;
    std::vector<juce::String> labels;
    // Eleven steps of 6 dB, used for both axes, since input and output span the same -60 to 0
    // dBFS.
    for (int db = -60; db <= 0; db += 6)
    {
        ticks.push_back (db);
        labels.push_back (juce::String (db));
    }

    for (int row = 0; row < 2; ++row)
    {
        const bool programs = row == 0;
        std::vector<LegendEntry> entries;
        for (size_t column = 0; column < std::size (measure::transferFrequenciesHz); ++column)
        {
            const double hz = measure::transferFrequenciesHz[column];
            // Equal ranges on both axes make the line from corner to corner the place where output
            // equals input; a curve above it means gain.
            const Axes axes { { left + (float) column * (panelWidth + columnGap), top + (float) row * (panelHeight + rowGap), panelWidth, panelHeight }, -60.0, 0.0, -60.0, 0.0 };
            axes.gridAndTicks (g, ticks, labels, ticks);
            axes.axisTitles (g, "input level (dBFS)", "output peak (dBFS)");
            g.setColour (ink);
            g.setFont (font (labelHeight, juce::Font::bold));
            const juce::String what = programs ? "The factory programs" : "Sustain 0, 0.5 and 1, Volume and Tone at noon";
            g.drawText (what + ", " + frequency (hz) + " sine", axes.area.withY (axes.area.getY() - 26.0f).withHeight (22.0f), juce::Justification::centredLeft);

            // Saved after the grid and titles, which draw outside the plot, and restored at the
            // end of each column. Without that the next panel, and the legend after the loop,
            // would be clipped to this one.
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (axes.area.toNearestInt());
            strokeCurve (g, axes, { -60.0, 0.0 }, { -60.0, 0.0 }, faint.withAlpha (0.6f), true, 1.5f);

            // Emptied for each column, so the row's legend lists each setting once. It holds for
            // every column because a colour depends only on the setting's place in the list; the
            // settings must therefore come in the same order at each frequency.
            entries.clear();
            std::vector<const measure::TransferCurve*> shown;
            for (const auto& curve : curves)
                if (curve.setting.isProgram == programs && std::equal_to<double>() (curve.hz, hz))
                    shown.push_back (&curve);
            // Colours repeat when there are more curves than colours: a fifth program would get
            // the first one's.
            const auto colourOf = [programs] (size_t i)
            { return programs ? programColours[i % 4] : sustainColours[i % 3]; };

            // Past a point every step of the sweep clips at the same ceiling and the curves
            // meet there: the most Sustain is drawn first and wide, the others over it, so the
            // meeting shows both.
            for (size_t i = shown.size(); i-- > 0;)
            {
                // The last curve of the sweep is drawn first, at 6.5 pixels against 2.5 for the
                // others, so 2 pixels of it stay visible on either side of a curve that covers it.
                const bool underneath = ! programs && i + 1 == shown.size();
                strokeCurve (g, axes, shown[i]->inputDb, shown[i]->outputPeakDb, colourOf (i), false, underneath ? 6.5f : 2.5f);
            }
            // A second pass in forward order: drawing ran backwards, but the series and the legend
            // should list the settings as they were given.
            for (size_t i = 0; i < shown.size(); ++i)
            {
                const auto& setting = shown[i]->setting;
                chart.series.push_back ({ setting.label + " at " + frequency (hz), colourOf (i), axes.area.toNearestInt(), true });
                const juce::String same = programs ? juce::String() : programWithKnobs (curves, setting.knobs);
                entries.push_back ({ setting.label + "  (" + knobText (setting.knobs) + same + ")", colourOf (i) });
            }
        }

        // In the last panel of the row, below the curves, where only the diagonal runs.
        entries.push_back ({ "output = input", faint.withAlpha (0.6f), true });
        // The plot of the last series pushed is the last column's panel, provided that column had
        // a curve in this row. back() also needs at least one series to exist, so the first row
        // can't be empty.
        const auto lastPanel = chart.series.back().plot.toFloat();
        const auto size = legendSize (g, entries);
        const juce::Point<float> at (lastPanel.getRight() - size.x - 8.0f, lastPanel.getBottom() - size.y - 8.0f);
        legend (g, at, entries);
        // Stored in image pixels, to tell where the legend covers the plot.
        chart.legends.push_back (juce::Rectangle<float> (at.x, at.y, size.x, size.y).toNearestInt());
    }
    footnote (g, width, transferHeight, knobsNote);
    return chart;
}

//==============================================================================
Chart harmonics (const std::vector<measure::Harmonics>& programs)
{
    Chart chart { blank (width, height), {}, {} };
    juce::Graphics g (chart.image);
    heading (g, width, "Harmonics", "The 2nd to the 16th harmonic of a 220 Hz sine at -12 dBFS, relative to the fundamental, for each factory program");

    constexpr double floorDb = -80.0;
    // The bars are placed by pixel, so the x range of 0 to 1 is only a filler and just yAt is
    // used. The plot ends 110 pixels above the image's bottom: the harmonic numbers, names, THD
    // and caption take up to 84 of them, and the footnote starts at 88.
    const Axes axes { { 110.0f, 104.0f, (float) width - 140.0f, (float) height - 214.0f }, 0.0, 1.0, floorDb, 0.0 };
    std::vector<double> ys;
    for (int db = (int) floorDb; db <= 0; db += 10)
        ys.push_back (db);
    axes.gridAndTicks (g, {}, {}, ys, " dB");
    axes.axisTitles (g, {}, "level re the fundamental (dB)");

    const int groups = (int) programs.size();
    // The lower limit of 1 avoids a division by zero when there are no programs; the chart then
    // shows an empty grid.
    const float groupWidth = axes.area.getWidth() / (float) std::max (groups, 1);
    const float gap = 18.0f;
    // The width of one harmonic's bar, after a gap on both sides of the group that keeps
    // neighbouring programs apart.
    const float slot = (groupWidth - 2 * gap) / (float) measure::Harmonics::count;

    for (int p = 0; p < groups; ++p)
    {
        const auto& program = programs[(size_t) p];
        const float left = axes.area.getX() + groupWidth * (float) p + gap;
        const auto colour = programColours[p % 4];
        chart.series.push_back ({ program.label, colour, axes.area.toNearestInt() });
        for (int n = 0; n < measure::Harmonics::count; ++n)
        {
            const double level = program.levelsDb[(size_t) n];
            const float x = left + slot * (float) n;
            // A level at or below the floor gets no bar; its top would lie under the axis and the
            // height would be zero or negative. At -20 dB the bar fills three quarters of the
            // plot.
            if (level > floorDb)
            {
                g.setColour (colour);
                g.fillRect (juce::Rectangle<float> (x + 2.0f, axes.yAt (level), slot - 4.0f, axes.area.getBottom() - axes.yAt (level)));
            }
            // Every other harmonic number, so they stay legible at this width.
            const int harmonic = n + 2;
            if (harmonic % 2 == 1)
            {
                g.setColour (ink);
                g.setFont (font (12.0f));
                g.drawText (juce::String (harmonic), juce::Rectangle<float> (x - 6.0f, axes.area.getBottom() + 4.0f, slot + 12.0f, 16.0f), juce::Justification::centredTop);
            }
        }
        g.setColour (ink);
        g.setFont (font (labelHeight, juce::Font::bold));
        g.drawText (program.label, juce::Rectangle<float> (left, axes.area.getBottom() + 22.0f, groupWidth - 2 * gap, 20.0f), juce::Justification::centred);
        g.setFont (font (tickHeight));
        g.setColour (faint);
        // thd is a ratio, so 0.253 prints as "THD 25.3 %".
        g.drawText ("THD " + juce::String (100.0 * program.thd, 1) + " %", juce::Rectangle<float> (left, axes.area.getBottom() + 42.0f, groupWidth - 2 * gap, 18.0f), juce::Justification::centred);
    }
    g.setColour (ink);
    g.setFont (font (labelHeight));
    // Starts far below any level that matters, so the first program replaces it. The largest value
    // is the even harmonic that comes closest to the fundamental; with -95.3 the caption says 95
    // dB.
    double loudestEven = -1000.0;
    for (const auto& program : programs)
        loudestEven = std::max (loudestEven, program.loudestEvenDb());
    g.drawText ("harmonic number (odd ones labelled; the even ones lie " + juce::String (juce::roundToInt (-loudestEven)) + " dB down or more: both clippers are symmetric)",
                juce::Rectangle<float> (axes.area.getX(), axes.area.getBottom() + 64.0f, axes.area.getWidth(), 20.0f),
                juce::Justification::centred);

    std::vector<LegendEntry> entries;
    for (int p = 0; p < groups; ++p)
        entries.push_back ({ programs[(size_t) p].label + "  (" + knobText (programs[(size_t) p].knobs) + ")", programColours[p % 4], false, true });
    // Fits between the subtitle, which ends at 66, and the plot, which starts at 104.
    legendRow (g, { axes.area.getX(), 70.0f }, entries);
    footnote (g, width, height, knobsNote);
    return chart;
}

//==============================================================================
Chart tone (const std::vector<measure::ToneResponse>& responses, const measure::ToneBranches& branches)
{
    Chart chart { blank (width, height), {}, {} };
    juce::Graphics g (chart.image);
    heading (g, width, "Tone", "Small-signal frequency response at 48 kHz: a -40 dBFS multisine, Volume 0.5, Sustain 0, five settings of the Tone knob");

    // Logarithmic in x, so each of the three decades gets a third of the width. The gain range is
    // symmetric, which puts 0 dB halfway up.
    const Axes axes { { 110.0f, 90.0f, (float) width - 140.0f, (float) height - 170.0f }, 20.0, 20000.0, -30.0, 30.0, true };
    const std::vector<double> xs { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 };
    const std::vector<juce::String> xLabels { "20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k" };
    std::vector<double> ys;
    for (int db = -30; db <= 30; db += 10)
        ys.push_back (db);
    // Lighter lines at the other decades' steps, for reading a log axis.
    g.setColour (gridLine.withAlpha (0.5f));
    // Runs through the decades from 10, 100, 1000 and 10000, and takes 2 to 9 times each, strictly
    // inside the axis: 30 to 90, 200 to 900, 2000 to 9000. They are drawn before the main grid, so
    // the full-strength lines at 50 or 200 Hz cover the light ones there.
    for (double decade = 10.0; decade < 20000.0; decade *= 10.0)
        for (int m = 2; m < 10; ++m)
            if (const double hz = decade * m; hz > 20.0 && hz < 20000.0)
                g.drawVerticalLine (juce::roundToInt (axes.xAt (hz)), axes.area.getY(), axes.area.getBottom());
    axes.gridAndTicks (g, xs, xLabels, ys, " dB");
    axes.axisTitles (g, "frequency (Hz)", "gain, output over input (dB)");

    {
        // Limits the clip to this block, so that the legend further down is drawn whole.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (axes.area.toNearestInt());
        const float dashes[] = { 6.0f, 5.0f };
        for (const auto& [hz, name] : { std::pair { branches.darkCornerHz, juce::String ("dark branch") }, std::pair { branches.brightCornerHz, juce::String ("bright branch") } })
        {
            // The corners come from the measured branches. The curves follow after these lines and
            // so lie on top of them.
            const float x = axes.xAt (hz);
            g.setColour (faint);
            g.drawDashedLine ({ x, axes.area.getY(), x, axes.area.getBottom() }, dashes, 2, 1.5f);
            g.setFont (font (tickHeight));
            g.drawText (name + " -3 dB: " + juce::String (juce::roundToInt (hz)) + " Hz", juce::Rectangle<float> (x + 6.0f, axes.area.getBottom() - 26.0f, 260.0f, 20.0f), juce::Justification::centredLeft);
        }
        for (size_t i = 0; i < responses.size(); ++i)
        {
            strokeCurve (g, axes, responses[i].hz, responses[i].gainDb, toneColours[i % 5], false);
            chart.series.push_back ({ "Tone " + juce::String (responses[i].tone, 2), toneColours[i % 5], axes.area.toNearestInt(), true });
        }
    }

    std::vector<LegendEntry> entries;
    for (size_t i = 0; i < responses.size(); ++i)
    {
        // The knob's two ends are the two branches alone.
        const float t = responses[i].tone;
        const juce::String side = t <= 0.0f ? "  (dark branch only)" : t >= 1.0f ? "  (bright branch only)"
                                                                                 : juce::String();
        entries.push_back ({ "Tone " + juce::String (t, 2) + side, toneColours[i % 5] });
    }
    // A fixed offset, unlike the transfer chart, which works from the legend's size. The plot ends
    // 30 pixels before the image does, so a box wider than 292 pixels would be cut off; longer
    // labels need a larger offset.
    const juce::Point<float> at (axes.area.getRight() - 262.0f, axes.area.getY() + 10.0f);
    legend (g, at, entries);
    const auto size = legendSize (g, entries);
    chart.legends.push_back (juce::Rectangle<float> (at.x, at.y, size.x, size.y).toNearestInt());
    return chart;
}

//==============================================================================
namespace
{
    constexpr double spectrumFloorDb = -140.0;

    // One measured spectrum as filled columns, one per pixel, each as loud as the loudest bin
    // it covers: blue where that bin belongs to a harmonic, red where it is anything else in
    // the band (what folded back), grey above 20 kHz.
    void spectrumPanel (juce::Graphics& g, juce::Rectangle<float> area, const measure::AliasMeasurement& m)
    {
        const auto& s = m.spectrum;
        const double nyquist = m.rate / 2.0;
        const Axes axes { area, 0.0, nyquist, spectrumFloorDb, 0.0 };

        std::vector<double> xs;
        std::vector<juce::String> labels;
        // Labels every 4 kHz up to half the sample rate: 0 to 24 at 48 kHz, 0 to 20 at 44.1 kHz,
        // where the axis itself runs on to 22.05.
        for (int khz = 0; khz * 1000.0 <= nyquist; khz += 4)
        {
            xs.push_back (khz * 1000.0);
            labels.push_back (juce::String (khz));
        }
        std::vector<double> ys;
        for (int db = (int) spectrumFloorDb; db <= 0; db += 20)
            ys.push_back (db);
        axes.gridAndTicks (g, xs, labels, ys);

        // A sine of amplitude A has power A * A / 2, so this turns the power around the
        // fundamental back into its amplitude: 0.125 gives 0.5. It is the 0 dB reference for every
        // column and must not be zero.
        const double fundamental = std::sqrt (2.0 * s.powerAround (m.fundamentalHz));
        juce::Graphics::ScopedSaveState state (g);
        // One pixel inside the area, so the columns don't paint over the frame.
        g.reduceClipRegion (area.toNearestInt().reduced (1));

        g.setColour (outOfBandColour.withAlpha (0.18f));
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (axes.xAt (measure::bandHighHz), area.getY(), area.getRight(), area.getBottom()));

        for (int px = (int) area.getX(); px < (int) area.getRight(); ++px)
        {
            // The bins under one pixel, kept within the spectrum at both ends. If a pixel spans 60
            // Hz and a bin 1.5 Hz, the one from 600 to 660 Hz looks at bins 400 to 440. Where bins
            // are wider than pixels, several columns show the same bin.
            const int first = std::max (0, (int) std::floor (axes.xOf ((float) px) / s.binHz()));
            const int last = std::min ((int) s.amplitude.size() - 1, (int) std::floor (axes.xOf ((float) px + 1.0f) / s.binHz()));
            int loudest = first;
            for (int k = first; k <= last; ++k)
                if (s.amplitude[(size_t) k] > s.amplitude[(size_t) loudest])
                    loudest = k;
            // The loudest bin is taken rather than a mean, because a narrow alias would sink into
            // the average of its quiet neighbours.
            const double level = decibels (s.amplitude[(size_t) loudest] / fundamental);
            if (level <= spectrumFloorDb)
                continue;
            const double hz = loudest * s.binHz();
            // The order of the tests decides: a harmonic stays blue even above 20 kHz, and what
            // lies below the band's lower limit is grey as well, not only what lies above it.
            const auto colour = m.isHarmonicBin (loudest)                               ? harmonicColour
                                : (hz > measure::bandHighHz || hz < measure::bandLowHz) ? outOfBandColour
                                                                                        : aliasColour;
            g.setColour (colour);
            // A bin louder than the reference is held at 0 dB, the top edge of the plot.
            g.drawVerticalLine (px, axes.yAt (std::min (level, 0.0)), area.getBottom());
        }

        // The harmonics' true positions.
        for (auto hz : m.harmonicHz)
        {
            const float x = axes.xAt (hz);
            juce::Path marker;
            // Points down, with its tip on the harmonic's frequency, and hangs from the top edge
            // so that it doesn't hide the column.
            marker.addTriangle (x - 6.0f, area.getY() + 2.0f, x + 6.0f, area.getY() + 2.0f, x, area.getY() + 12.0f);
            g.setColour (harmonicColour);
            g.fillPath (marker);
        }

        // The strongest alias, ringed and named.
        const float ax = axes.xAt (m.strongestAliasHz), ay = axes.yAt (m.strongestAliasDb);
        g.setColour (ink);
        // Centred on the point and drawn inside the clip, so a strongest alias below the -140 dB
        // floor shows no ring. Its figures still appear in the note above the panel.
        g.drawEllipse (ax - 7.0f, ay - 7.0f, 14.0f, 14.0f, 2.0f);
    }

    juce::String strongestAliasNote (const measure::AliasMeasurement& m)
    {
        return "alias " + juce::String (m.strongestAliasDb, 1) + " dB at " + juce::String (m.strongestAliasHz / 1000.0, 2) + " kHz";
    }
} // namespace

Chart aliasing (const std::vector<measure::AliasMeasurement>& measurements)
{
    Chart chart { blank (width, aliasingHeight), {}, {} };
    juce::Graphics g (chart.image);
    heading (g, width, "Aliasing", "A 0 dBFS sine at full Sustain (Volume 0.5, Tone 0.5): the pedal as it runs, the renderer's 8x and 16x, and the chain without its oversampler");

    legendRow (g, { (float) margin, 72.0f }, { { "a harmonic, at its true position (triangle)", harmonicColour }, { "everything else below 20 kHz: aliases folded back", aliasColour }, { "above 20 kHz", outOfBandColour } });

    // Rows: one sine at one rate; columns: the oversampler at 4x (the pedal), 8x and 16x (the
    // renderer's), then without it.
    std::vector<std::pair<double, double>> rows;
    // Collects each pair of sine and rate once, in order of first appearance, which becomes the
    // order of the rows. The doubles are compared exactly, so measurements meant for one row must
    // carry identical values.
    for (const auto& m : measurements)
        if (std::find (rows.begin(), rows.end(), std::pair { m.fundamentalHz, m.rate }) == rows.end())
            rows.push_back ({ m.fundamentalHz, m.rate });

    constexpr int numColumns = (int) std::size (measure::aliasingFactors);
    const float top = 180.0f, left = 100.0f, columnGap = 30.0f, rowGap = 96.0f;
    const float panelWidth = ((float) width - left - (float) (numColumns - 1) * columnGap - 30.0f) / (float) numColumns;
    // The height below the top is divided among the rows, and each gives up 96 pixels for its
    // titles. With two rows, a height of 1180 would give (1180 - 220) / 2 - 96 = 384.
    const float panelHeight = ((float) aliasingHeight - top - 40.0f) / (float) std::max ((int) rows.size(), 1) - rowGap;
    // The position in aliasingFactors decides the column. A factor that isn't listed there gives
    // one past the last column, so its panel would fall off the right side of the image.
    const auto columnOf = [] (int factor)
    { return (int) (std::find (std::begin (measure::aliasingFactors), std::end (measure::aliasingFactors), factor) - std::begin (measure::aliasingFactors)); };
    // A factor of 1 means no oversampling. The pedal's column is found by the plug-in's own
    // constant, so the label moves along if that changes.
    const auto columnName = [] (int factor)
    { return factor == 1 ? juce::String ("the chain at the host rate") : juce::String (factor) + "x" + (factor == voice::oversamplingFactor ? " (the pedal)" : " (renderer)"); };

    for (int factor : measure::aliasingFactors)
    {
        g.setColour (ink);
        g.setFont (font (labelHeight + 2.0f, juce::Font::bold));
        // With the first row at 180, the column names sit at 104 to 126, the row's title at 134 to
        // 156 and the alias note at 158 to 178. Changing one offset means checking the others.
        g.drawText (columnName (factor), juce::Rectangle<float> (left + (float) columnOf (factor) * (panelWidth + columnGap), top - 76.0f, panelWidth, 22.0f), juce::Justification::centred);
    }

    for (size_t r = 0; r < rows.size(); ++r)
    {
        const float y = top + (float) r * (panelHeight + rowGap);
        g.setColour (ink);
        g.setFont (font (labelHeight, juce::Font::bold));
        g.drawText (frequency (rows[r].first) + " sine at " + juce::String (rows[r].second / 1000.0, 1) + " kHz", juce::Rectangle<float> (left, y - 46.0f, (float) width - left, 22.0f), juce::Justification::centredLeft);
        // Looks through all measurements for those of this row. Their order doesn't matter, as the
        // factor places each in its column.
        for (const auto& m : measurements)
        {
            if (std::pair { m.fundamentalHz, m.rate } != rows[r])
                continue;
            const float x = left + (float) columnOf (m.factor) * (panelWidth + columnGap);
            const juce::Rectangle<float> area (x, y, panelWidth, panelHeight);
            g.setColour (aliasColour.darker (0.3f));
            g.setFont (font (tickHeight, juce::Font::bold));
            g.drawText (strongestAliasNote (m), area.withY (y - 22.0f).withHeight (20.0f), juce::Justification::centredLeft);
            spectrumPanel (g, area, m);
            const auto name = frequency (m.fundamentalHz) + " at " + juce::String (m.rate / 1000.0, 1) + " kHz, " + columnName (m.factor);
            // One panel counts as two series, since both colours have to be found in the same
            // area.
            chart.series.push_back ({ name + ": harmonics", harmonicColour, area.toNearestInt() });
            chart.series.push_back ({ name + ": aliases", aliasColour, area.toNearestInt() });
            g.setColour (ink);
            g.setFont (font (tickHeight));
            g.drawText ("frequency (kHz)", juce::Rectangle<float> (x, y + panelHeight + 24.0f, panelWidth, 18.0f), juce::Justification::centred);
        }
    }

    // The y title, once for the panels' left edge.
    {
        juce::Graphics::ScopedSaveState state (g);
        // Halfway down all the rows together, and closer to the plots than the titles of
        // axisTitles: 62 pixels instead of 78. The tick labels here carry no unit, and being
        // right-aligned they leave the space free.
        const juce::Point<float> centre (left - 62.0f, top + ((float) aliasingHeight - top) / 2.0f);
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
        g.setColour (ink);
        g.setFont (font (labelHeight));
        g.drawText ("level re the fundamental (dB)", juce::Rectangle<float> (centre.x - 200.0f, centre.y - 10.0f, 400.0f, 20.0f), juce::Justification::centred);
    }
    return chart;
}
//==============================================================================
namespace
{
    // Writes through a temporary file beside the target, which replaces the target only once
    // everything is written. On an early return the temporary is deleted and an existing target
    // keeps its old contents.
    bool writeFile (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write)
    {
        juce::TemporaryFile temporary (target);
        {
            // The stream lives in its own block, so that the file is closed before it is moved
            // over the target; Windows won't replace a file with one that is still open.
            juce::FileOutputStream stream (temporary.getFile());
            if (! stream.openedOk() || ! write (stream))
                return false;
            stream.flush();
            // Output is buffered, so a full disk may show up only on the flush. Checking before it
            // could miss the failure and put a cut-off file in place.
            if (stream.getStatus().failed())
                return false;
        }
        return temporary.overwriteTargetFileWithTemporary();
    }
} // namespace

// Stops at the first file that can't be written and names it in the result. Files written before
// that stay replaced, so after a failure the folder can hold a mix of new and old ones.
juce::Result writeReport (const juce::File& folder, const measure::Results& results, const measure::Precision& precision)
{
    // The order must match the start of reportFiles, because the two are paired by index. Every
    // entry there beyond these pictures receives the text of the figures.
    const juce::Image pictures[] = {
        transferCurves (results.transfer).image,
        harmonics (results.harmonics).image,
        tone (results.tone, results.toneBranches).image,
        aliasing (results.aliasing).image,
    };
    const auto figures = measure::describe (results, precision);

    for (size_t i = 0; i < std::size (reportFiles); ++i)
    {
        const auto target = folder.getChildFile (reportFiles[i].name);
        // The lambdas capture by reference, which holds because writeFile calls them before it
        // returns. The text is written without a byte order mark and with "\n" line ends, so its
        // bytes don't depend on the system.
        const bool written = i < std::size (pictures)
                                 ? writeFile (target, [&image = pictures[i]] (juce::OutputStream& stream)
                                              { return juce::PNGImageFormat().writeImageToStream (image, stream); })
                                 : writeFile (target, [&figures] (juce::OutputStream& stream)
                                              { return stream.writeText (figures, false, false, "\n"); });
        if (! written)
            return juce::Result::fail ("cannot write " + target.getFullPathName());
    }
    return juce::Result::ok();
}
} // namespace charts
