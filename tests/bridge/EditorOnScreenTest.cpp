// The editor inside a CLAP host's window, proven on screen: a real X11
// parent window, the call orders real hosts use, captures compared with the
// artwork, and real pointer input through XTest. Captures are kept as PNG
// files in the test artefacts folder.

#include "ClapTestInstance.h"
#include "EditorCallOrder.h"
#include "HostWindow.h"
#include "RgbImage.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

using testsupport::ClapInstance;
using testsupport::kFootswitchId;
using testsupport::kRateId;
using vq6::host::ClapHost;
using vq6::host::GuiCallOrder;
using vq6::host::HostWindow;
using vq6::host::PixelRect;
using vq6::host::RgbImage;

namespace
{
// The editor's size, and the artwork's (the pedal is drawn fitted into the editor).
constexpr int kEditorWidth = 360, kEditorHeight = 647;
constexpr int kArtworkWidth = 472;
// A capture of the pedal may differ from the artwork scaled by area averaging
// by resampling error and the knob pointers (which are left out): on average
// less than this per channel (0..255).
constexpr double kArtworkTolerance = 6.0;
// A region counts as changed when it differs on average by more than this.
constexpr double kChangeThreshold = 8.0;

/** How the host drives plug-in timers; the descriptors always work. */
enum class HostTimers
{
    own,           ///< each timer at its own period
    sharedSlowTick, ///< one ~30 ms tick for every plug-in timer, as Qtractor does
    none,          ///< no timer support at all
};

ClapHost::Offer guiHostOffer(HostTimers timers = HostTimers::own)
{
    ClapHost::Offer offer;
    offer.gui = true;
    offer.contextMenu = true;
    offer.posixFdSupport = true;
    offer.timerSupport = timers != HostTimers::none;
    offer.sharedTimerTickMs = timers == HostTimers::sharedSlowTick ? 30 : 0;
    return offer;
}

std::string artefactPath(const std::string& name)
{
    const char* folder = std::getenv("VQ6_TEST_ARTIFACTS");
    const std::filesystem::path base = folder != nullptr ? folder : ".";
    std::filesystem::create_directories(base / "editor");
    return (base / "editor" / name).string();
}

/** A picture-pixel rectangle of the artwork, in editor pixels at `scale`. */
PixelRect inEditor(float x, float y, float w, float h, float scale = 1.0f)
{
    const float fit = static_cast<float>(kEditorWidth) / kArtworkWidth * scale;
    return {static_cast<int>(x * fit), static_cast<int>(y * fit), static_cast<int>(w * fit), static_cast<int>(h * fit)};
}

PixelRect knobArea(float cx, float cy, float scale = 1.0f)
{
    return inEditor(cx - 52.0f, cy - 52.0f, 104.0f, 104.0f, scale);
}

class EditorSession
{
public:
    /** The host's window at `x` on the screen (so two sessions' windows do not overlap). */
    explicit EditorSession(int x = 0, HostTimers timers = HostTimers::own)
        : vq6(guiHostOffer(timers)), window(640, 480, x, 0)
    {
    }

    bool ready()
    {
        if (!window.ok())
        {
            skipReason = window.error();
            return false;
        }
        window.releaseStuckInput();
        return vq6.plugin != nullptr;
    }

    /** Runs the host's main loop until `done` or `timeoutMs`; true when done. */
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 3000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            vq6.host.idle();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    Window editorWindow() const
    {
        const auto children = window.children();
        return children.empty() ? 0 : children.front();
    }

    RgbImage capture() const { return window.capture(editorWindow()); }

    /** Waits until the editor shows the artwork; the last capture in `shot`. */
    bool showsPedal(RgbImage& shot, float scale = 1.0f)
    {
        const int w = static_cast<int>(std::lround(kEditorWidth * scale));
        const int h = static_cast<int>(std::lround(kEditorHeight * scale));
        const auto reference = artwork().scaled(w, h);
        const std::vector<PixelRect> pointers{knobArea(103, 103, scale), knobArea(369, 103, scale),
                                              knobArea(236, 226, scale)};
        return pumpUntil([&] {
            shot = capture();
            return shot.width() == w && shot.height() == h && shot.meanDifference(reference, pointers) < kArtworkTolerance;
        });
    }

    /** Maps the host's window, opens the editor in `order` and waits for the
        pedal; the first capture in `shot`. */
    bool openShowingPedal(GuiCallOrder order, RgbImage& shot)
    {
        window.map();
        return vq6::host::openEditor(vq6.plugin, window, order).ok && showsPedal(shot);
    }

    void setParameter(clap_id id, double value)
    {
        vq6::host::EventList in, out;
        in.addParamValue(0, id, value);
        vq6.params()->flush(vq6.plugin, in.input(), out.output());
    }

    /** The events for parameter `id` the plug-in sends the host at the next
        flush: (type, value) pairs, value 0 for gestures. */
    std::vector<std::pair<std::uint16_t, double>> collectOutgoing(clap_id id)
    {
        vq6::host::EventList in, out;
        vq6.params()->flush(vq6.plugin, in.input(), out.output());
        std::vector<std::pair<std::uint16_t, double>> events;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const auto* e = out.at(i);
            if (e->type == CLAP_EVENT_PARAM_VALUE)
            {
                const auto* value = reinterpret_cast<const clap_event_param_value_t*>(e);
                if (value->param_id == id)
                    events.emplace_back(e->type, value->value);
            }
            else if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END)
            {
                if (reinterpret_cast<const clap_event_param_gesture_t*>(e)->param_id == id)
                    events.emplace_back(e->type, 0.0);
            }
        }
        return events;
    }

    static const RgbImage& artwork()
    {
        static const RgbImage image = RgbImage::loadPng(VQ6_ARTWORK_DIR "/PedalBackground.png");
        return image;
    }

    ClapInstance vq6;
    HostWindow window;
    std::string skipReason;
};

double regionDifference(const RgbImage& a, const RgbImage& b, PixelRect area)
{
    return a.cropped(area).meanDifference(b.cropped(area));
}
} // namespace

class EditorInHost : public ::testing::TestWithParam<GuiCallOrder>
{
};

// Each order real hosts use: the editor is our child and mapped the moment
// set_parent returns (no main-loop turn in between), then shows the pedal.
TEST_P(EditorInHost, IsAChildOfTheHostWindowAndShowsThePedal)
{
    EditorSession s;
    if (!s.ready())
        GTEST_SKIP() << s.skipReason;
    const auto order = GetParam();
    // Qtractor hands over an unmapped parent and maps it after show.
    if (order != GuiCallOrder::qtractor)
        s.window.map();

    const auto opened = vq6::host::openEditor(s.vq6.plugin, s.window, order);
    ASSERT_TRUE(opened.ok) << opened.failure;
    EXPECT_EQ(opened.width, static_cast<std::uint32_t>(kEditorWidth));
    EXPECT_EQ(opened.height, static_cast<std::uint32_t>(kEditorHeight));
    const Window editor = s.editorWindow();
    ASSERT_NE(editor, 0u) << "no child window right after set_parent";
    EXPECT_TRUE(s.window.isMapped(editor)) << "the child is not mapped right after set_parent";

    if (order == GuiCallOrder::qtractor)
        s.window.map();
    RgbImage shot;
    const bool pedal = s.showsPedal(shot);
    shot.savePng(artefactPath(std::string("pedal-") + nameOf(order) + ".png"));
    EXPECT_TRUE(pedal) << "the capture does not match the artwork";
    vq6::host::closeEditor(s.vq6.plugin);
    EXPECT_TRUE(s.window.children().empty());
}

INSTANTIATE_TEST_SUITE_P(CallOrders, EditorInHost,
                         ::testing::Values(GuiCallOrder::clapHeader, GuiCallOrder::qtractor, GuiCallOrder::withoutShow),
                         [](const auto& info) { return std::string(vq6::host::nameOf(info.param)); });

// Host automation reaches the picture: the LED follows "footswitch", the
// RATE pointer follows "rate" within 100 ms (pumping like a host's loop),
// however slowly the host runs plug-in timers: the descriptors carry the
// editor's repaints.
class HostAutomationOnScreen : public ::testing::TestWithParam<HostTimers>
{
};

TEST_P(HostAutomationOnScreen, MovesTheLedAndThePointer)
{
    EditorSession s(0, GetParam());
    if (!s.ready())
        GTEST_SKIP() << s.skipReason;
    RgbImage before;
    ASSERT_TRUE(s.openShowingPedal(GuiCallOrder::clapHeader, before));

    const auto led = inEditor(197, 35, 76, 76);
    s.setParameter(kFootswitchId, 1.0); // NORMAL: the effect off, the LED dark
    RgbImage ledOff;
    EXPECT_TRUE(s.pumpUntil([&] {
        ledOff = s.capture();
        return regionDifference(before, ledOff, led) > kChangeThreshold;
    }, 500)) << "the LED did not go dark";
    ledOff.savePng(artefactPath("led-off.png"));

    const auto rateKnob = knobArea(103, 103);
    const auto start = std::chrono::steady_clock::now();
    s.setParameter(kRateId, 1.0);
    RgbImage turned;
    const bool moved = s.pumpUntil([&] {
        turned = s.capture();
        return regionDifference(ledOff, turned, rateKnob) > 1.0;
    }, 1000);
    const auto elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(moved) << "the RATE pointer did not move";
    EXPECT_LT(elapsedMs, 100.0);
    turned.savePng(artefactPath("rate-max.png"));
    vq6::host::closeEditor(s.vq6.plugin);
}

INSTANTIATE_TEST_SUITE_P(HostTimers, HostAutomationOnScreen,
                         ::testing::Values(HostTimers::own, HostTimers::sharedSlowTick, HostTimers::none),
                         [](const auto& info) {
                             switch (info.param)
                             {
                             case HostTimers::own: return "OwnPeriods";
                             case HostTimers::sharedSlowTick: return "SharedSlowTick";
                             case HostTimers::none: return "NoTimerSupport";
                             }
                             return "";
                         });

// A real click on the pad toggles the footswitch, and the host hears it as
// one gesture: begin, value, end. The host keeps the keyboard.
TEST(EditorOnScreen, AClickOnThePadTogglesTheFootswitchAsAGesture)
{
    EditorSession s;
    if (!s.ready())
        GTEST_SKIP() << s.skipReason;
    RgbImage before;
    ASSERT_TRUE(s.openShowingPedal(GuiCallOrder::qtractor, before));
    s.window.takeFocus();
    const Window hostFocus = s.window.focus();

    const auto pad = inEditor(236, 680, 1, 1);
    s.window.click(s.editorWindow(), pad.x, pad.y);
    std::vector<std::pair<std::uint16_t, double>> events;
    EXPECT_TRUE(s.pumpUntil([&] {
        for (const auto& e : s.collectOutgoing(kFootswitchId))
            events.push_back(e);
        return !events.empty() && events.back().first == CLAP_EVENT_PARAM_GESTURE_END;
    }));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(events[1].first, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(events[1].second, 1.0);
    EXPECT_EQ(events[2].first, CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_EQ(s.vq6.value(kFootswitchId), 1.0);

    const auto led = inEditor(197, 35, 76, 76);
    RgbImage after;
    EXPECT_TRUE(s.pumpUntil([&] {
        after = s.capture();
        return regionDifference(before, after, led) > kChangeThreshold;
    }, 500));
    after.savePng(artefactPath("pad-clicked.png"));
    EXPECT_EQ(s.window.focus(), hostFocus) << "a click took the keyboard from the host";
    vq6::host::closeEditor(s.vq6.plugin);
}

// Knobs as a Linux host's user expects: dragging up turns a knob by a whole
// turn per 250 pixels, Shift-drag ten times finer, the wheel turns it, and a
// double-click brings it back to its default. Each move reaches the host.
TEST(EditorOnScreen, KnobsDragFinelyWithShiftTurnByWheelAndResetOnDoubleClick)
{
    EditorSession s;
    if (!s.ready())
        GTEST_SKIP() << s.skipReason;
    RgbImage shot;
    ASSERT_TRUE(s.openShowingPedal(GuiCallOrder::clapHeader, shot));
    const auto depth = inEditor(369, 103, 1, 1); // DEPTH: a linear 0..1 range, default 0.5
    const Window editor = s.editorWindow();
    // At a hand's pace: the host's loop runs between the steps, as it does
    // while a user drags.
    const auto pause = [&] { s.pumpUntil([] { return false; }, 15); };
    const auto dragUp = [&](int pixels, bool fine) {
        if (fine)
            s.window.key(XK_Shift_L, true);
        s.window.press(editor, depth.x, depth.y);
        pause();
        for (int step = 1; step <= 10; ++step)
        {
            s.window.moveTo(editor, depth.x, depth.y - pixels * step / 10);
            pause();
        }
        s.window.release();
        pause();
        if (fine)
            s.window.key(XK_Shift_L, false);
    };
    const auto settled = [&](double expected) {
        return s.pumpUntil([&] { return std::abs(s.vq6.value(testsupport::kDepthId) - expected) < 1e-3; }, 2000);
    };

    // Resting on a knob shows its value under it, inside the editor.
    s.window.moveTo(editor, depth.x, depth.y);
    const auto underDepth = inEditor(369 - 60, 103 + 52, 120, 80);
    RgbImage tip;
    EXPECT_TRUE(s.pumpUntil([&] {
        tip = s.capture();
        return regionDifference(shot, tip, underDepth) > kChangeThreshold;
    }, 2000)) << "no value tip under the knob";
    tip.savePng(artefactPath("value-tip.png"));

    dragUp(50, false);
    EXPECT_TRUE(settled(0.5 + 50.0 / 250.0)) << s.vq6.value(testsupport::kDepthId);
    dragUp(50, true);
    EXPECT_TRUE(settled(0.7 + 50.0 / 2500.0)) << s.vq6.value(testsupport::kDepthId);

    const double beforeWheel = s.vq6.value(testsupport::kDepthId);
    s.window.wheel(editor, depth.x, depth.y, true);
    EXPECT_TRUE(s.pumpUntil([&] { return s.vq6.value(testsupport::kDepthId) > beforeWheel + 1e-3; }, 2000));

    s.window.click(editor, depth.x, depth.y);
    s.window.click(editor, depth.x, depth.y);
    EXPECT_TRUE(settled(0.5)) << s.vq6.value(testsupport::kDepthId);
    vq6::host::closeEditor(s.vq6.plugin);
}

// A right-click on a knob asks the host for that parameter's menu (which the
// editor draws over itself); it turns nothing. Destroying the editor with the
// menu open closes it.
TEST(EditorOnScreen, RightClickOnAKnobAsksTheHostForItsMenu)
{
    EditorSession s;
    if (!s.ready())
        GTEST_SKIP() << s.skipReason;
    RgbImage before;
    ASSERT_TRUE(s.openShowingPedal(GuiCallOrder::clapHeader, before));
    const double rateBefore = s.vq6.value(kRateId);

    const auto knob = inEditor(103, 80, 1, 1);
    s.window.click(s.editorWindow(), knob.x, knob.y, 3);
    EXPECT_TRUE(s.pumpUntil([&] { return !s.vq6.host.menuRequests().populated.empty(); }));
    const auto populated = s.vq6.host.menuRequests().populated;
    ASSERT_EQ(populated.size(), 1u);
    EXPECT_EQ(populated[0].kind, static_cast<std::uint32_t>(CLAP_CONTEXT_MENU_TARGET_KIND_PARAM));
    EXPECT_EQ(populated[0].id, kRateId);
    EXPECT_EQ(s.vq6.value(kRateId), rateBefore);

    RgbImage withMenu;
    EXPECT_TRUE(s.pumpUntil([&] {
        withMenu = s.capture();
        return regionDifference(before, withMenu, inEditor(103, 80, 160, 120)) > kChangeThreshold;
    }, 1000)) << "no menu over the editor";
    withMenu.savePng(artefactPath("host-menu.png"));
    vq6::host::closeEditor(s.vq6.plugin);
    EXPECT_TRUE(s.window.children().empty());
}

// set_scale(1.5) gives a 1.5x window that still shows the pedal, and the
// host is asked to resize when the scale changes after the window exists.
TEST(EditorOnScreen, ScaleOneAndAHalfGivesALargerSharpPedal)
{
    EditorSession s;
    if (!s.ready())
        GTEST_SKIP() << s.skipReason;
    s.window.map();
    const auto opened = vq6::host::openEditor(s.vq6.plugin, s.window, GuiCallOrder::clapHeader, 1.5);
    ASSERT_TRUE(opened.ok) << opened.failure;
    EXPECT_EQ(opened.width, 540u);
    EXPECT_NEAR(static_cast<double>(opened.height), 970.5, 0.5);
    RgbImage shot;
    EXPECT_TRUE(s.showsPedal(shot, 1.5f));
    shot.savePng(artefactPath("pedal-scale-1.5.png"));

    const auto* gui = s.vq6.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
    EXPECT_TRUE(gui->set_scale(s.vq6.plugin, 200.0)); // a percentage
    const auto requests = s.vq6.host.guiRequests();
    EXPECT_GE(requests.resizes, 1);
    EXPECT_EQ(requests.lastWidth, 720u);
    EXPECT_EQ(requests.lastHeight, 1294u);
    vq6::host::closeEditor(s.vq6.plugin);
}

// Open and close, over and over, and two instances' editors at once.
TEST(EditorOnScreen, OpensAndClosesRepeatedlyAndBesideAnotherInstance)
{
    EditorSession first, second(700);
    if (!first.ready() || !second.ready())
        GTEST_SKIP() << first.skipReason << second.skipReason;
    first.window.map();
    second.window.map();
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(vq6::host::openEditor(first.vq6.plugin, first.window, GuiCallOrder::clapHeader).ok);
        ASSERT_TRUE(vq6::host::openEditor(second.vq6.plugin, second.window, GuiCallOrder::withoutShow).ok);
        RgbImage a, b;
        EXPECT_TRUE(first.showsPedal(a));
        EXPECT_TRUE(second.showsPedal(b));
        vq6::host::closeEditor(first.vq6.plugin);
        vq6::host::closeEditor(second.vq6.plugin);
        EXPECT_TRUE(first.window.children().empty());
    }
}
