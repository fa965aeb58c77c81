/*
 * Checks the logic of a results bar without a window: colour ramp, timeline playback, mouse and
 * key positions, pressure curve sampling, phase bands and the legend's layout. Frames supplies the
 * timelines, and TimelinePlayback holds one together with a position and a playing flag. With n
 * frames the positions run from 0 to n, where n is the end state after the last frame. The calls
 * that move the bar return the new position, or -1 when it did not move, and the tests follow both
 * that value and the state it leaves.
 */
#include "analysis/ResultsBar.h"

#include <gtest/gtest.h>

namespace {

FlowTimeline Frames(int n, float step, int id = 7) {
    FlowTimeline t;
    t.id = id;
    for (int i = 0; i < n; ++i) {
        // Frame i lies at (i + 1) steps, so 10 frames of 0.1 s end at 1 s with 100 % filled, and
        // the pressure in MPa equals the frame's index.
        t.frameTimes.push_back(step * float(i + 1));
        t.fillPercent.push_back(100.0f * float(i + 1) / float(n));
        t.pressureMPa.push_back(float(i));
        t.phases.push_back(0);
    }
    // Zero leaves the last frame's time as the later of the two, and the end label shows that one.
    t.endTime = 0.0f;
    return t;
}

void ExpectRgb(Rgb01 c, float r, float g, float b) {
    EXPECT_NEAR(c.r, r, 1e-6f);
    EXPECT_NEAR(c.g, g, 1e-6f);
    EXPECT_NEAR(c.b, b, 1e-6f);
}

TEST(ResultsBar, RampAndEightBitColoursAgainstHandValues) {
    // The stops lie a quarter apart, and values outside 0 to 1 take the colour of the nearer end.
    ExpectRgb(RampColour(0.0f), 0.20f, 0.32f, 0.90f);
    ExpectRgb(RampColour(-3.0f), 0.20f, 0.32f, 0.90f);
    ExpectRgb(RampColour(0.5f), 0.30f, 0.85f, 0.35f);
    ExpectRgb(RampColour(1.0f), 0.92f, 0.26f, 0.18f);
    ExpectRgb(RampColour(7.0f), 0.92f, 0.26f, 0.18f);
    // Halfway between the first two stops.
    ExpectRgb(RampColour(0.125f), 0.20f, 0.56f, 0.90f);
    // The first of twelve legend cells: t = 1/24, a sixth of the way to cyan.
    ExpectRgb(RampColour(0.5f / 12.0f), 0.20f, 0.40f, 0.90f);
    // Three quarters between green and yellow.
    ExpectRgb(RampColour(0.6875f), 0.7875f, 0.85f, 0.2375f);
    // Each channel is clamped, scaled by 255 and rounded: 0.5 gives 127.5 and so 128, 1.2 gives
    // 255 and -0.1 gives 0.
    EXPECT_EQ(ColourFromRgb01(0.5f, 1.2f, -0.1f), (ReportColour{128, 255, 0}));
    EXPECT_EQ(ColourFromRgb01(0.0f, 1.0f, 0.2f), (ReportColour{0, 255, 51}));
    // Agrees with a mix of 35 % white into the background: 42 + 0.35 x 213 = 116.55, rounded to
    // 117.
    EXPECT_EQ(FocusOutlineColour({42, 48, 60}), (ReportColour{117, 120, 128}));
}

TEST(ResultsBar, PlaybackFromLoadToTheEndState) {
    TimelinePlayback bar;
    EXPECT_EQ(bar.FrameLabel(), "");
    EXPECT_EQ(bar.PressPlay(), -1);
    EXPECT_FALSE(bar.Playing());

    bar.SetTimeline(Frames(10, 0.1f));
    // A newly loaded timeline opens at its end state, one past the last frame index 9.
    EXPECT_EQ(bar.Position(), 10);
    EXPECT_EQ(bar.FrameLabel(), "End of fill  1.000 s");
    // Play at the end state starts over, and the 0 returned is the frame to show.
    EXPECT_EQ(bar.PressPlay(), 0);
    EXPECT_TRUE(bar.Playing());
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_EQ(bar.FrameLabel(), "t 0.100 s  |  10% filled\ninjection 0.0 MPa");
    // The last tick reports 10, the end state, and stops the playback, which is what ends the
    // loop.
    std::vector<int> reported;
    while (bar.Playing()) reported.push_back(bar.Tick());
    EXPECT_EQ(reported, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(bar.Position(), 10);
    // Pressing Play mid-way pauses without moving.
    bar.PressPlay();
    bar.Tick();
    bar.Tick();
    // The position did not change, so there is nothing to redraw and the call gives -1, both on
    // pausing and on resuming.
    EXPECT_EQ(bar.PressPlay(), -1);
    EXPECT_FALSE(bar.Playing());
    EXPECT_EQ(bar.Position(), 2);
    // From a frame, Play continues from there.
    EXPECT_EQ(bar.PressPlay(), -1);
    EXPECT_EQ(bar.Position(), 2);
    EXPECT_EQ(bar.Tick(), 3);
}

TEST(ResultsBar, SameTimelineKeepsThePositionAnotherJumpsToTheEnd) {
    TimelinePlayback bar;
    bar.SetTimeline(Frames(10, 0.1f));
    bar.SeekFrame(4);
    bar.PressPlay();
    // Same id and same frame count but other times: this counts as the timeline already held, so
    // position, playback and arrays stay.
    FlowTimeline same = Frames(10, 0.2f);
    same.endLabel = "End";
    bar.SetTimeline(same);
    EXPECT_EQ(bar.Position(), 4);
    EXPECT_TRUE(bar.Playing());
    EXPECT_FLOAT_EQ(bar.Held().frameTimes[0], 0.1f);  // the arrays stay
    bar.SeekFrame(10);
    EXPECT_EQ(bar.FrameLabel(), "End  1.000 s");  // the end label is always taken

    bar.SeekFrame(3);
    // Same number of frames under a new id is another timeline.
    bar.SetTimeline(Frames(10, 0.1f, 8));
    EXPECT_EQ(bar.Position(), 10);
    EXPECT_FALSE(bar.Playing());
    bar.SeekFrame(3);
    // The id stays 8 here and one frame is added, which is enough to count as another timeline.
    bar.SetTimeline(Frames(11, 0.1f, 8));
    EXPECT_EQ(bar.Position(), 11);

    // No frames: a reset; end label stays.
    bar.SetTimeline(FlowTimeline());
    EXPECT_EQ(bar.FrameCount(), 0);
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_EQ(bar.Held().id, -1);
}

TEST(ResultsBar, FrameLabelsByPhaseAndEndTimeDecimals) {
    TimelinePlayback bar;
    FlowTimeline t = Frames(4, 1.5f);
    // Both arrays are shorter than the four frames on purpose. A frame without a phase is labelled
    // as filling, and one without a pressure loses the second line.
    t.phases = {0, 1, 2};
    t.pressureMPa = {12.34f, 40.06f};
    t.endTime = 5.0f;
    t.endLabel = "Ejectable";
    t.endNote = "after cooling";
    bar.SetTimeline(t);
    EXPECT_EQ(bar.FrameLabel(), "Ejectable  6.00 s\nafter cooling");  // the last frame, 6 s, beats 5 s
    bar.SeekFrame(0);
    EXPECT_EQ(bar.FrameLabel(), "t 1.500 s  |  25% filled\ninjection 12.3 MPa");
    bar.SeekFrame(1);
    // Packing and cooling times show two decimals, filling times three, whatever their size; the 6
    // s frame below still reads 6.000.
    EXPECT_EQ(bar.FrameLabel(), "t 3.00 s  |  packing\nholding 40.1 MPa");
    bar.SeekFrame(2);
    EXPECT_EQ(bar.FrameLabel(), "t 4.50 s  |  cooling\nnozzle released");
    bar.SeekFrame(3);  // no phase and no pressure entry: one line
    EXPECT_EQ(bar.FrameLabel(), "t 6.000 s  |  100% filled");

    struct Case {
        float end;
        const char* label;
    };
    // These end times lie after the only frame, at 0.5 s, so they are the ones shown. From 5 s on
    // the end label has two decimals instead of three; 12.345 as a float is slightly above that
    // value and rounds up.
    for (const Case& c : {Case{4.9994f, "End of fill  4.999 s"}, Case{5.0f, "End of fill  5.00 s"},
                          Case{12.345f, "End of fill  12.35 s"}}) {
        TimelinePlayback b;
        FlowTimeline one = Frames(1, 0.5f);
        one.endTime = c.end;
        b.SetTimeline(one);
        EXPECT_EQ(b.FrameLabel(), c.label);
    }
}

TEST(ResultsBar, KeysAndTrackMapping) {
    TimelinePlayback bar;
    bar.SetTimeline(Frames(10, 0.1f));
    EXPECT_EQ(bar.StepRight(), -1);  // at the end state already
    EXPECT_EQ(bar.Position(), 10);
    bar.PressPlay();
    EXPECT_EQ(bar.Home(), -1);  // already at 0 after Play; the key still stops
    EXPECT_FALSE(bar.Playing());
    EXPECT_EQ(bar.StepLeft(), -1);
    EXPECT_EQ(bar.StepRight(), 1);
    EXPECT_EQ(bar.End(), 10);
    EXPECT_EQ(bar.StepLeft(), 9);

    // Inset 8, client 216: a usable width of 200.
    struct Case {
        double x;
        int position;
    };
    // Ten frames over 200 pixels give 20 pixels a step, rounded to the nearest: x = 17 is 0.45
    // steps and gives 0, x = 19 is 0.55 and gives 1. Points outside the track go to its ends.
    for (const Case& c : {Case{-50, 0}, Case{8, 0}, Case{17, 0}, Case{19, 1}, Case{60, 3}, Case{108, 5},
                          Case{207, 10}, Case{500, 10}})
        EXPECT_EQ(TimelinePositionForX(c.x, 216, 8, 10), c.position) << c.x;
    // With no frames there is no position to give.
    EXPECT_EQ(TimelinePositionForX(100, 216, 8, 0), -1);
    // A client narrower than the insets counts as one pixel wide.
    EXPECT_EQ(TimelinePositionForX(9, 10, 8, 10), 10);
    bar.Home();
    EXPECT_EQ(bar.SeekToX(300, 216, 8), 10);
    EXPECT_EQ(bar.SeekToX(0, 216, 8), 0);

    // The way back from position to pixel: 8 + 200 x 5 / 10 = 108. A position past the end is held
    // at 10, and a count of zero is taken as one, so 0.5 lands mid-track.
    EXPECT_DOUBLE_EQ(TimelineX(5, 8, 200, 10), 108);
    EXPECT_DOUBLE_EQ(TimelineX(12, 8, 200, 10), 208);
    EXPECT_DOUBLE_EQ(TimelineX(0.5, 8, 200, 0), 108);
}

TEST(ResultsBar, CurveSamplesBetweenFrames) {
    // A sample position is a frame index with a fraction. After the last frame, at 2 s, one more
    // span runs to the end time of 4 s, so 3 s is halfway through it and gives 2.5, and later
    // times stop at 3.
    const std::vector<float> times = {0.0f, 1.0f, 2.0f};
    EXPECT_DOUBLE_EQ(CurveSamplePosition(times, 4.0f, -1.0f), 0.0);
    EXPECT_DOUBLE_EQ(CurveSamplePosition(times, 4.0f, 0.5f), 0.5);
    EXPECT_DOUBLE_EQ(CurveSamplePosition(times, 4.0f, 1.0f), 1.0);
    EXPECT_DOUBLE_EQ(CurveSamplePosition(times, 4.0f, 3.0f), 2.5);
    EXPECT_DOUBLE_EQ(CurveSamplePosition(times, 4.0f, 9.0f), 3.0);
    EXPECT_DOUBLE_EQ(CurveSamplePosition({}, 4.0f, 1.0f), 0.0);
    // No span after the last frame: the sample sits at k.
    EXPECT_DOUBLE_EQ(CurveSamplePosition({0.0f, 1.0f, 1.0f}, 1.0f, 1.0f), 3.0);
}

TEST(ResultsBar, PhaseBandsAndTheirWords) {
    struct Case {
        std::vector<int32_t> phases;
        std::vector<std::pair<int, int>> spans;
        std::vector<FlowPhase> kinds;
        std::vector<bool> labelled;
    };
    // Spans are half open, from the first frame to one past the last. Phases outside the known
    // range go to the nearest one, -4 to fill and 9 to cool. Filling throughout, or a single
    // frame, carries no word, and in 0, 1, 0 just the packing band does.
    const Case cases[] = {
        {{0, 0, 0}, {{0, 3}}, {FlowPhase::Fill}, {false}},
        {{0, 0, 1, 1, 2}, {{0, 2}, {2, 4}, {4, 5}}, {FlowPhase::Fill, FlowPhase::Pack, FlowPhase::Cool}, {true, true, true}},
        {{1, 1}, {{0, 2}}, {FlowPhase::Pack}, {true}},
        {{1}, {{0, 1}}, {FlowPhase::Pack}, {false}},
        {{0, 1, 0}, {{0, 1}, {1, 2}, {2, 3}}, {FlowPhase::Fill, FlowPhase::Pack, FlowPhase::Fill}, {false, true, false}},
        {{-4, 9}, {{0, 1}, {1, 2}}, {FlowPhase::Fill, FlowPhase::Cool}, {true, true}},
        {{}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<PhaseBand> bands = PhaseBands(c.phases);
        ASSERT_EQ(bands.size(), c.spans.size());
        for (size_t i = 0; i < bands.size(); ++i) {
            EXPECT_EQ(bands[i].first, c.spans[i].first);
            EXPECT_EQ(bands[i].end, c.spans[i].second);
            EXPECT_EQ(bands[i].phase, c.kinds[i]);
            EXPECT_EQ(bands[i].labelled, c.labelled[i]) << i;
        }
    }
    EXPECT_STREQ(PhaseWord(FlowPhase::Pack), "pack");
}

TEST(ResultsBar, LegendTicksCellsAndSwatchRows) {
    LegendSpec falling;
    // The scale runs downwards, so the decimals have to come from the size of the range, 70, and
    // not from its sign.
    falling.minValue = 70.0f;
    falling.maxValue = 0.0f;
    EXPECT_EQ(LegendDecimals(falling), 0);
    std::vector<std::string> labels;
    for (int r = 0; r < 5; ++r) labels.push_back(LegendTickLabel(falling, r));
    // 52.5 and 17.5 round to even under printf.
    EXPECT_EQ(labels, (std::vector<std::string>{"70", "52", "35", "18", "0"}));

    struct Span {
        float min, max;
        int decimals;
    };
    // The range decides, not the largest value: 1 to 1.3 is a range of 0.3 and needs three
    // decimals, and -5 to 5 is a range of 10 and needs one.
    for (const Span& s : {Span{0, 0.01f, 4}, Span{0, 0.049f, 4}, Span{1, 1.3f, 3}, Span{0, 2, 2}, Span{0, 49, 1},
                          Span{0, 50, 0}, Span{-5, 5, 1}}) {
        LegendSpec l;
        l.minValue = s.min;
        l.maxValue = s.max;
        EXPECT_EQ(LegendDecimals(l), s.decimals) << s.max;
    }
    LegendSpec fixed;
    // A count set by hand wins over the derived one, which would be two for a range of 2.
    fixed.decimals = 1;
    fixed.maxValue = 2.0f;
    EXPECT_EQ(LegendTickLabel(fixed, 1), "0.5");

    // Twelve cells share the width, 120 / 12 = 10 pixels each. Each edge is rounded by itself, so
    // neighbouring cells meet without a gap even where the width does not divide evenly.
    EXPECT_EQ(LegendCellSpan(0, 4, 124), (std::pair<long, long>{4, 14}));
    EXPECT_EQ(LegendCellSpan(11, 4, 124), (std::pair<long, long>{114, 124}));
    EXPECT_EQ(LegendCellSpan(5, 4, 104), (std::pair<long, long>{46, 54}));  // 41.67 and 50
    EXPECT_EQ(LegendTickX(2, 4, 124), 64);
    EXPECT_EQ(LegendTickX(4, 4, 124), 124);

    // An entry takes its label's width plus 30, here 80, so they start at 4 and 84, and the third
    // would start at 164. Each new row lies 15 lower.
    const std::vector<SwatchPlace> places = LayoutSwatches({50, 50, 50, 300}, 200, 4, 16, 15, 30);
    ASSERT_EQ(places.size(), 4u);
    EXPECT_DOUBLE_EQ(places[0].x, 4);
    EXPECT_DOUBLE_EQ(places[1].x, 84);
    EXPECT_DOUBLE_EQ(places[1].y, 16);
    EXPECT_DOUBLE_EQ(places[2].x, 4);  // 164 + 80 passes 200
    EXPECT_DOUBLE_EQ(places[2].y, 31);
    EXPECT_DOUBLE_EQ(places[3].x, 4);  // a wide label wraps too
    EXPECT_DOUBLE_EQ(places[3].y, 46);
    // The first entry of a row never wraps.
    EXPECT_DOUBLE_EQ(LayoutSwatches({500}, 200, 4, 16, 15, 30)[0].y, 16);
}

}  // namespace
