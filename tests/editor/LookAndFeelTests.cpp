/*
 * Renders knobs, switches, combo boxes, arrow buttons, alert keys and menu headings through the
 * look and feel into off-screen snapshots, then checks sampled pixels, fonts and colours.
 * KnobGeometry recomputes where a knob's centre and ball fall in a square cell, so the KnobDrawing
 * fixture can sample its rendered image at those points. isBallColour and brightness judge those
 * samples. The alert tests create and destroy alerts in a set order to follow the count of alerts
 * sharing one look and feel.
 */
#include "EditorTestSupport.h"

#include "editor/PeltoAlert.h"

using namespace editortest;

namespace
{
// The knob's geometry as the look and feel lays it out in a square cell at the origin.
struct KnobGeometry
{
    // Declared in this order because the initialiser list computes cy from r, and members
    // initialise in declaration order, not list order.
    float r, cx, cy;

    // For size 66: r = 33 − 4 = 29, cx = 33 and cy = 33 − 0.13 × 29 ≈ 29.23.
    explicit KnobGeometry (int size)
        : r ((float) size * 0.5f - 4.0f),
          cx ((float) size * 0.5f),
          cy ((float) size * 0.5f - 0.13f * r)
    {
    }

    // Maps travel from 0 to 1 onto angles from 1.2π to 2.8π, measured clockwise from straight up.
    // The y term subtracts cos because screen y grows downward, so the gap in the sweep sits at
    // the bottom. With size 66, proportion 0 gives about (20.8, 46.0), floored to (20, 46), and
    // proportion 1 mirrors it at (45, 46).
    juce::Point<int> ballAt (double proportion) const
    {
        const auto start = juce::MathConstants<double>::pi * 1.2;
        const auto end = juce::MathConstants<double>::pi * 2.8;
        const auto a = start + proportion * (end - start);
        return { (int) std::floor (cx + std::sin (a) * 0.715 * r), (int) std::floor (cy - std::cos (a) * 0.715 * r) };
    }
};

// Starts with mix at 0 so the ball sits at the start of its arc. processor and lookAndFeel are
// declared before knob because knob is built from them.
class KnobDrawing : public ::testing::Test
{
protected:
    KnobDrawing() : knob (processor, "mix", juce::Colour (PeltoEditor::outputColour))
    {
        knob.setLookAndFeel (&lookAndFeel);
        knob.setBounds (0, 0, size, size);
        setParameter (processor, "mix", 0.0f);
    }

    ~KnobDrawing() override { knob.setLookAndFeel (nullptr); }

    // Clipped to the knob at scale 1, so image pixels line up one to one with KnobGeometry's
    // coordinates.
    juce::Image render() { return knob.createComponentSnapshot (knob.getLocalBounds(), true, 1.0f); }

    static constexpr int size = 66;
    PeltoAudioProcessor processor;
    PeltoLookAndFeel lookAndFeel;
    KnobCell knob;
    KnobGeometry geometry { size };
};

// A sample must be fully opaque and above every channel threshold, so the transparent background
// never passes.
bool isBallColour (juce::Colour c)
{
    return c.getAlpha() == 255 && c.getRed() > 0xc8 && c.getGreen() > 0xbc && c.getBlue() > 0xa0;
}

// Sum of the three channels, from 0 for black to 765 for white; alpha is ignored.
float brightness (juce::Colour c) { return (float) c.getRed() + (float) c.getGreen() + (float) c.getBlue(); }
} // namespace

TEST_F (KnobDrawing, BallFollowsTheValueOrTheLfoPosition)
{
    auto image = render();
    EXPECT_TRUE (isBallColour (image.getPixelAt (geometry.ballAt (0.0).x, geometry.ballAt (0.0).y)));
    EXPECT_EQ (image.getPixelAt (geometry.ballAt (1.0).x, geometry.ballAt (1.0).y).getAlpha(), 0);

    // The value stays at 0 while the live position is 1, so the ball drawn at the end shows it
    // follows the live position while one is set.
    knob.setLivePosProperty (1.0f);
    image = render();
    EXPECT_TRUE (isBallColour (image.getPixelAt (geometry.ballAt (1.0).x, geometry.ballAt (1.0).y)));
    EXPECT_EQ (image.getPixelAt (geometry.ballAt (0.0).x, geometry.ballAt (0.0).y).getAlpha(), 0);

    // Nothing else is drawn: no body, track or outline at the middle of the knob.
    EXPECT_EQ (image.getPixelAt ((int) geometry.cx, (int) geometry.cy).getAlpha(), 0);
}

TEST_F (KnobDrawing, LfoLightShowsUnlessTheValueTextDoes)
{
    // With size 66 the well sample is (27, 29) and the body sample (35, 31), truncated from the
    // fractional centre.
    const auto wellX = (int) (geometry.cx - 5.5f);
    const auto wellY = (int) geometry.cy;
    const auto bodyX = (int) geometry.cx + 2;
    const auto bodyY = (int) geometry.cy + 2;

    knob.setLfoOnProperty (true);
    auto image = render();
    EXPECT_LT (brightness (image.getPixelAt (wellX, wellY)), 60.0f);
    const auto halfway = image.getPixelAt (bodyX, bodyY);
    EXPECT_EQ (halfway.getAlpha(), 255);

    // Brighter the further the LFO has moved the value up; q = 0.5 without a position.
    knob.setLivePosProperty (0.5f);
    EXPECT_EQ (render().getPixelAt (bodyX, bodyY), halfway);
    knob.setLivePosProperty (0.0f);
    const auto low = render().getPixelAt (bodyX, bodyY);
    knob.setLivePosProperty (1.0f);
    const auto high = render().getPixelAt (bodyX, bodyY);
    EXPECT_LT (brightness (low), brightness (halfway));
    EXPECT_LT (brightness (halfway), brightness (high));

    // With the value text shown, the dark well must be gone: its pixel is either transparent or
    // brighter than the 60 limit the lit well stayed under.
    knob.getSlider().getProperties().set ("showValue", true);
    const auto hidden = render().getPixelAt (wellX, wellY);
    EXPECT_TRUE (hidden.getAlpha() == 0 || brightness (hidden) > 60.0f);
}

TEST (LookAndFeel, FontsAreTheDefaultSansWithAStyleAndHeight)
{
    PeltoLookAndFeel lookAndFeel;
    struct Case
    {
        const char* boxName;
        float height;
    };
    // Only the exact name preset gets height 17. A different case, a trailing space, an empty name
    // or any other name gets 14.5.
    const Case cases[] = {
        { "preset", 17.0f }, { "Preset", 14.5f }, { "", 14.5f }, { "preset ", 14.5f }, { "routing", 14.5f }
    };
    for (auto c : cases)
    {
        juce::ComboBox box (c.boxName);
        const auto font = lookAndFeel.getComboBoxFont (box);
        EXPECT_EQ (font.getHeight(), c.height) << c.boxName;
        EXPECT_EQ (font.getTypefaceStyle(), "Regular");
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    }

    juce::TextButton button;
    // The second argument is the button's height.
    const auto buttonFont = lookAndFeel.getTextButtonFont (button, 33);
    EXPECT_EQ (buttonFont.getHeight(), 13.5f);
    EXPECT_EQ (buttonFont.getTypefaceStyle(), "Bold");

    const juce::Font badgeFont = PeltoLookAndFeel::getBadgeFont();
    EXPECT_EQ (badgeFont.getHeight(), 10.0f);
    EXPECT_EQ (badgeFont.getTypefaceStyle(), "Bold");
    EXPECT_EQ (badgeFont.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
}

TEST (LookAndFeel, PresetArrowsDrawNothingAtRestAndTinySizesDrawSafely)
{
    PeltoLookAndFeel lookAndFeel;
    juce::TextButton arrow;
    arrow.setLookAndFeel (&lookAndFeel);
    arrow.setBounds (0, 0, 32, 33);

    const auto image = arrow.createComponentSnapshot (arrow.getLocalBounds());
    // ASSERT ends the test at the first drawn pixel instead of reporting every one.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;

    arrow.setState (juce::Button::buttonOver);
    EXPECT_GT (arrow.createComponentSnapshot (arrow.getLocalBounds()).getPixelAt (16, 16).getAlpha(), 0);

    // Faces clamp their sizes at zero instead of drawing inside out.
    juce::ComboBox box;
    juce::ToggleButton toggle ("SYNC");
    for (juce::Component* c : std::initializer_list<juce::Component*> { &box, &toggle, &arrow })
    {
        c->setLookAndFeel (&lookAndFeel);
        for (auto side : { 1, 2, 3 })
        {
            c->setBounds (0, 0, side, side);
            EXPECT_EQ (c->createComponentSnapshot (c->getLocalBounds()).getWidth(), side);
        }
        c->setLookAndFeel (nullptr);
    }
}

TEST (LookAndFeel, ToggleCaptionDropsAPixelWhenOn)
{
    PeltoLookAndFeel lookAndFeel;
    juce::ToggleButton toggle;
    toggle.setLookAndFeel (&lookAndFeel);
    toggle.setBounds (0, 0, 78, 35);

    // The caption's vertical centre, from how far each pixel moved from the bare face
    // towards the caption colour.
    const auto captionCentre = [&] (bool on, juce::Colour captionColour)
    {
        toggle.setToggleState (on, juce::dontSendNotification);
        toggle.setButtonText ({});
        const auto bare = toggle.createComponentSnapshot (toggle.getLocalBounds());
        toggle.setButtonText ("SYNC");
        const auto withCaption = toggle.createComponentSnapshot (toggle.getLocalBounds());

        // Only green is compared. Pixels where the face is less than 40 levels brighter than the
        // caption colour are skipped, because a small or negative span makes the ratio
        // meaningless. Example: face 200, caption colour 40 and captioned pixel 120 give span 160
        // and coverage 0.5, which counts half a pixel at row centre y + 0.5.
        double weightedRows = 0.0, total = 0.0;
        for (int y = 0; y < bare.getHeight(); ++y)
            for (int x = 0; x < bare.getWidth(); ++x)
            {
                const auto face = (double) bare.getPixelAt (x, y).getGreen();
                const auto span = face - (double) captionColour.getGreen();
                if (span < 40.0)
                    continue;
                const auto coverage = (face - (double) withCaption.getPixelAt (x, y).getGreen()) / span;
                weightedRows += coverage * ((double) y + 0.5);
                total += coverage;
            }
        // Requires enough caption coverage to have been found before dividing by total.
        EXPECT_GT (total, 20.0);
        return weightedRows / total;
    };

    const auto off = captionCentre (false, juce::Colour (PeltoLookAndFeel::inkColour));
    // The on state draws its caption in a different colour, so the spans are measured against that
    // colour.
    const auto on = captionCentre (true, juce::Colour (0xff17130f));
    EXPECT_NEAR (on - off, 1.0, 0.15);
    toggle.setLookAndFeel (nullptr);
}

TEST (PeltoAlertLookAndFeel, OpenAlertsShareOneThatDiesWithTheLast)
{
    SKIP_WITHOUT_DISPLAY();
    auto first = std::make_unique<PeltoAlert> ("Save preset", "Name your preset:", juce::MessageBoxIconType::NoIcon);
    auto second = std::make_unique<PeltoAlert> ("Delete preset?", "Sure?", juce::MessageBoxIconType::QuestionIcon);

    // Both alerts hold the same PeltoLookAndFeel, and it stays with the second alert after the
    // first is destroyed.
    auto* shared = dynamic_cast<PeltoLookAndFeel*> (&first->getLookAndFeel());
    ASSERT_NE (shared, nullptr);
    EXPECT_EQ (&second->getLookAndFeel(), &first->getLookAndFeel());
    EXPECT_EQ (first->findColour (juce::AlertWindow::backgroundColourId), juce::Colour (0xfff1ead7));

    EXPECT_EQ (PeltoAlert::getNumSharingAlerts(), 2);
    first.reset();
    EXPECT_EQ (PeltoAlert::getNumSharingAlerts(), 1);
    EXPECT_EQ (&second->getLookAndFeel(), shared);
    second.reset();
    EXPECT_EQ (PeltoAlert::getNumSharingAlerts(), 0);

    // A later alert makes a fresh one.
    PeltoAlert third ("Rename Preset", "New name:", juce::MessageBoxIconType::NoIcon);
    EXPECT_NE (dynamic_cast<PeltoLookAndFeel*> (&third.getLookAndFeel()), nullptr);
    EXPECT_EQ (PeltoAlert::getNumSharingAlerts(), 1);
}

TEST (PeltoAlertLookAndFeel, DisabledDialogKeysHaveAFadedFrame)
{
    SKIP_WITHOUT_DISPLAY();
    PeltoAlert alert ("Save preset", "Name your preset:", juce::MessageBoxIconType::NoIcon);
    alert.addButton ("Save", 1);
    juce::Button* key = nullptr;
    // Keeps the last TextButton child, which is the Save key when it is the only one.
    for (auto* child : alert.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            key = button;
    ASSERT_NE (key, nullptr);
    key->setSize (80, 28);

    // Samples the top frame edge, one row down, at the middle of the 80-pixel-wide key.
    const auto frameAlpha = [&]
    { return key->createComponentSnapshot (key->getLocalBounds()).getPixelAt (40, 1).getAlpha(); };
    EXPECT_EQ (frameAlpha(), 0xff);
    key->setEnabled (false);
    EXPECT_EQ (frameAlpha(), 0x73);
}

// Menu headings ("My Presets") in the menu's ink, readable on its cream.
TEST (LookAndFeel, MenuHeadingsAreDarkOnTheCreamMenu)
{
    PeltoLookAndFeel lookAndFeel;
    const auto cream = lookAndFeel.findColour (juce::PopupMenu::backgroundColourId);
    // The braces end the Graphics context before any pixel is read back.
    juce::Image image (juce::Image::ARGB, 160, 24, true);
    {
        juce::Graphics g (image);
        g.fillAll (cream);
        lookAndFeel.drawPopupMenuSectionHeader (g, image.getBounds(), "My Presets");
    }

    // Because the search starts from the cream, a heading drawn no darker leaves darkest at cream
    // and fails. The exact match needs at least one pixel fully in ink.
    auto darkest = cream;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getPerceivedBrightness() < darkest.getPerceivedBrightness())
                darkest = image.getPixelAt (x, y);

    EXPECT_EQ (darkest, juce::Colour (PeltoLookAndFeel::inkColour));
}
