/*
 * Renders the plug-in's faceplate as a bitmap and checks that its captions fit. drawFaceplate
 * paints a brushed-metal background straight into the image's pixels, then draws over it with a
 * Graphics context: vignette, screws, logo, maker's mark, preset bar, then the section plates,
 * knobs, choice boxes and sync button. Positions and sizes come from the layout tables (knobs,
 * plates, choiceBoxes and the preset and sync controls) in picture pixels. findCaptionCollisions
 * rebuilds the same captions, dots, caps and badges as rectangles and reports overlaps.
 * drawLayoutCheck lays the editor's cells, badges and knob-ball positions over a finished picture
 * in editor pixels, through the layout's scale factors.
 */
#include "FaceplateArt.h"
#include "FaceplateLayout.h"

#include <cmath>
#include <vector>

namespace faceplate
{
namespace
{

using juce::Colour;
using juce::ColourGradient;
using juce::Point;
using juce::Rectangle;

// Shared palette: ink colours the text, outlines and arrows, and the two key face colours are the
// top and bottom of every key's gradient.
const Colour ink { 0xff2b2620 };
const Colour panelCream { 0xffe8ddc6 };
const Colour boxFrame { 0xff3b352c };
const Colour keyFaceTop { 0xffe9dfca };
const Colour keyFaceBottom { 0xffcfc3ab };

// Every font is a DejaVu face, which a fresh Debian has (fonts-dejavu-core).
juce::Font sans (float height, bool bold, float kerning = 0.0f)
{
    // The kerning factor is a fraction of the font height: -0.035 at height 104 tightens each
    // letter gap by about 3.6 px.
    juce::Font font ("DejaVu Sans", height, bold ? juce::Font::bold : juce::Font::plain);
    font.setExtraKerningFactor (kerning);
    return font;
}

juce::Font serif (float height, bool bold, float kerning = 0.0f)
{
    juce::Font font ("DejaVu Serif", height, bold ? juce::Font::bold : juce::Font::plain);
    font.setExtraKerningFactor (kerning);
    return font;
}

// Every use of a section's colour goes through the layout's table, so the plates, dots and logo
// always agree.
Colour colourOf (Section s) { return Colour (cellLayout::sectionColour (s)); }

// Text stamped into the metal: a light edge below the ink reads as a shallow engraving.
void drawEngravedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, float centreX,
                       float baseline, Colour colour)
{
    // The white copy is drawn first, 1.5 px lower, and the ink over it, so only a sliver of light
    // shows under each stroke; in the other order the white would cover the ink.
    g.setFont (font);
    const auto x = juce::roundToInt (centreX);
    g.setColour (juce::Colours::white.withAlpha (0.55f));
    g.drawSingleLineText (text, x, juce::roundToInt (baseline + 1.5f), juce::Justification::horizontallyCentred);
    g.setColour (colour);
    g.drawSingleLineText (text, x, juce::roundToInt (baseline), juce::Justification::horizontallyCentred);
}

//==============================================================================
// The panel

void paintBrushedMetal (juce::Image& image)
{
    // Writes pixels through BitmapData rather than Graphics; drawFaceplate calls it before
    // creating its Graphics, since everything else is drawn over this layer.
    const auto w = image.getWidth();
    const auto h = image.getHeight();
    // A fixed seed gives the same metal on every run, so regenerated pictures differ only where
    // the drawing code changes.
    juce::Random random (0x7a11d);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    // Both row buffers are sized once and reused for every row.
    std::vector<float> grain ((size_t) w);
    std::vector<float> fibre ((size_t) w);
    auto band = 0.0f;

    for (int y = 0; y < h; ++y)
    {
        // Rows drift slowly against each other, as a brushing pass never presses evenly.
        band += (random.nextFloat() * 2.0f - 1.0f - band) * 0.08f;

        // Fresh noise for each row, in the range -1 to 1.
        for (auto& n : grain)
            n = random.nextFloat() * 2.0f - 1.0f;

        // Long horizontal fibres: white noise smoothed along the row, forwards then back so they
        // do not lean in one direction.
        auto s = 0.0f;
        for (int x = 0; x < w; ++x)
        {
            // A one-pole smoother with coefficient 0.025 has a time constant of about 40 pixels,
            // which stretches the noise into fibres tens of pixels long.
            s += (grain[(size_t) x] - s) * 0.025f;
            fibre[(size_t) x] = s;
        }

        // Restarts from zero so the backward pass begins at the right edge instead of carrying on
        // from the forward pass's last value.
        s = 0.0f;
        for (int x = w - 1; x >= 0; --x)
        {
            s += (fibre[(size_t) x] - s) * 0.025f;
            fibre[(size_t) x] = s;
        }

        // Runs from 0 on the first row to 1 on the last, so the 5 - 9 * fromTop term lifts the top
        // by 5 levels and lowers the bottom by 4.
        const auto fromTop = (float) y / (float) (h - 1);

        for (int x = 0; x < w; ++x)
        {
            // Fibres dominate: a fibre value of 0.1 adds 5.5 levels, while raw grain adds at most
            // 1.4 and the row band at most 5.
            const auto shade = 5.0f - 9.0f * fromTop + fibre[(size_t) x] * 55.0f + band * 5.0f
                             + grain[(size_t) x] * 1.4f;

            // Blue takes only 0.9 of the shade, so darker places lean warm; each channel is
            // rounded and then clamped to 0..255.
            const auto channel = [shade] (juce::uint8 base, float weight)
            { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((float) base + shade * weight)); };

            pixels.setPixelColour (x, y,
                                   Colour (channel (panelCream.getRed(), 1.0f), channel (panelCream.getGreen(), 1.0f),
                                           channel (panelCream.getBlue(), 0.9f)));
        }
    }
}

void drawVignette (juce::Graphics& g)
{
    const auto w = (float) pictureWidth;
    const auto h = (float) pictureHeight;

    // A radial gradient centred at (w/2, 0.45h) whose radius reaches the top-left corner: clear
    // out to 0.55 of that radius, then darkening towards the corners.
    ColourGradient vignette (Colour (0x00000000), w * 0.5f, h * 0.45f, Colour (0x4a2a1a08), 0.0f, 0.0f, true);
    vignette.addColour (0.55, Colour (0x00000000));
    vignette.addColour (0.8, Colour (0x162a1a08));
    g.setGradientFill (vignette);
    g.fillRect (0.0f, 0.0f, w, h);

    // The panel's edge: a bevel that catches light on top and falls into shadow below.
    const auto edge = Rectangle<float> (0.0f, 0.0f, w, h);
    g.setColour (Colour (0x50000000));
    g.drawRect (edge, 2.0f);
    g.setColour (Colour (0x40ffffff));
    g.drawRect (edge.reduced (2.0f), 1.5f);
}

void drawScrew (juce::Graphics& g, Point<float> c, float angle)
{
    const auto r = 11.0f;

    // The shadow is 2.5 px wider in radius and its centre sits 1.5 px below the head: the x span
    // c.x - r - 2.5 over 2r + 5 centres on c.x, while the y span starts only 1 px above the head.
    g.setColour (Colour (0x38000000));
    g.fillEllipse (c.x - r - 2.5f, c.y - r - 1.0f, 2.0f * r + 5.0f, 2.0f * r + 5.0f);

    ColourGradient head (Colour (0xfff6f1e6), c.x - 0.45f * r, c.y - 0.55f * r, Colour (0xff8c8475), c.x + 0.7f * r,
                         c.y + 0.8f * r, true);
    g.setGradientFill (head);
    g.fillEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r);
    g.setColour (Colour (0x70000000));
    g.drawEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r, 1.0f);

    // d is half the slot: 8.5 px along the given angle, so the slot spans 17 px; each screw gets
    // its own angle so the slots do not line up.
    const auto d = Point<float> (std::cos (angle), std::sin (angle)) * (r - 2.5f);
    g.setColour (Colour (0x60ffffff));
    g.drawLine ({ c - d + Point<float> (0.0f, 1.2f), c + d + Point<float> (0.0f, 1.2f) }, 1.5f);
    g.setColour (Colour (0xd0302a22));
    g.drawLine ({ c - d, c + d }, 3.2f);
}

//==============================================================================
// Header: logo, preset bar and maker's mark

void drawLogo (juce::Graphics& g)
{
    // A small cloud of grains in the four section colours, laid on a sunflower spiral.
    const Point<float> centre (104.0f, 88.0f);
    const Colour colours[] = { colourOf (Section::grainCloud), colourOf (Section::finish), colourOf (Section::space),
                               colourOf (Section::output) };
    // The golden angle, about 2.40 rad; turning each dot by it while its distance grows as sqrt(t)
    // spreads the 26 dots evenly, and the last sits 35 px out with radius 2.8.
    const auto goldenAngle = juce::MathConstants<float>::pi * (3.0f - std::sqrt (5.0f));

    g.setColour (ink.withAlpha (0.9f));
    g.drawEllipse (centre.x - 44.0f, centre.y - 44.0f, 88.0f, 88.0f, 3.0f);

    for (int i = 0; i < 26; ++i)
    {
        const auto t = (float) i / 25.0f;
        const auto distance = 35.0f * std::sqrt (t);
        const auto p = centre
                     + Point<float> (std::cos ((float) i * goldenAngle), std::sin ((float) i * goldenAngle)) * distance;
        const auto dotRadius = 6.2f - 3.4f * t;
        // Cycles through the four section colours in order.
        g.setColour (colours[i % 4]);
        g.fillEllipse (p.x - dotRadius, p.y - dotRadius, 2.0f * dotRadius, 2.0f * dotRadius);
    }

    // The same engraving as drawEngravedText, but left-aligned at a fixed position and with the
    // light copy 2 px lower.
    const auto word = sans (104.0f, true, -0.035f);
    g.setFont (word);
    g.setColour (juce::Colours::white.withAlpha (0.6f));
    g.drawSingleLineText ("Pelto", 166, 124);
    g.setColour (ink);
    g.drawSingleLineText ("Pelto", 166, 122);

    g.setFont (sans (17.0f, true, 0.32f));
    g.setColour (ink.withAlpha (0.62f));
    g.drawSingleLineText ("GRANULAR DELAY  +  REVERB", 170, 150);
}

void drawMakersMark (juce::Graphics& g)
{
    // The name is right-justified to this x, and the hairlines end 4 px short of it.
    const auto right = 1944;

    g.setFont (serif (50.0f, true, -0.01f));
    g.setColour (juce::Colours::white.withAlpha (0.55f));
    g.drawSingleLineText ("Tallowmere", right, 104, juce::Justification::right);
    g.setColour (ink);
    g.drawSingleLineText ("Tallowmere", right, 102, juce::Justification::right);

    // "AUDIO" set wide under the name, between two hairlines.
    const auto small = sans (17.0f, true, 0.6f);
    const auto text = juce::String ("AUDIO");
    const auto textWidth = small.getStringWidthFloat (text);
    // Measured with the same serif font used to draw the name; changing one font without the other
    // would put the word and its hairlines off-centre.
    const auto nameWidth = serif (50.0f, true, -0.01f).getStringWidthFloat ("Tallowmere");
    const auto left = (float) right - nameWidth;
    const auto mid = left + nameWidth * 0.5f;
    const auto baseline = 136.0f;

    // Kerning also trails the last letter, which would pull the centred word to the left.
    const auto trailingSpace = small.getExtraKerningFactor() * small.getHeight();

    g.setFont (small);
    g.setColour (ink.withAlpha (0.75f));
    // The trailing kerning is 0.6 × 17 = 10.2 px, so the word is drawn 5.1 px right of the name's
    // midpoint to centre the visible letters.
    g.drawSingleLineText (text, juce::roundToInt (mid + trailingSpace * 0.5f), (int) baseline,
                          juce::Justification::horizontallyCentred);

    const auto ruleY = baseline - 6.0f;
    // Each hairline stops 14 px short of the word, 6 px above its baseline.
    const auto gap = textWidth * 0.5f + 14.0f;
    g.setColour (ink.withAlpha (0.5f));
    g.drawLine (left + 4.0f, ruleY, mid - gap, ruleY, 1.5f);
    g.drawLine (mid + gap, ruleY, (float) right - 4.0f, ruleY, 1.5f);
}

// A shallow well milled into the panel around a control: shade falls from the top edge, light
// catches the bottom one.
void drawWell (juce::Graphics& g, Rectangle<float> area, float margin, float corner)
{
    // The margin grows both the area and the corner radius, so the well's rounding stays
    // concentric with the control's.
    const auto well = area.expanded (margin);

    ColourGradient shade (Colour (0x2a000000), 0.0f, well.getY(), Colour (0x10ffffff), 0.0f, well.getBottom(), false);
    g.setGradientFill (shade);
    g.fillRoundedRectangle (well, corner + margin);

    g.setColour (Colour (0x70ffffff));
    // The light outline goes 1.2 px lower and the dark one over it, so light shows only along the
    // bottom edge.
    g.drawRoundedRectangle (well.translated (0.0f, 1.2f), corner + margin, 1.4f);
    g.setColour (Colour (0x45000000));
    g.drawRoundedRectangle (well, corner + margin, 1.4f);
}

// The face the editor's combo boxes draw, at twice their size, so the picture and the live box agree.
void drawBoxFace (juce::Graphics& g, Rectangle<float> area)
{
    g.setColour (boxFrame);
    g.fillRoundedRectangle (area, 10.0f);

    // Inset 4.2 px so the frame colour shows as a ring around the gradient face.
    const auto face = area.reduced (4.2f);
    ColourGradient fill (Colour (0xffc9bfaa), 0.0f, face.getY(), Colour (0xffdcd4c1), 0.0f, face.getBottom(), false);
    g.setGradientFill (fill);
    g.fillRoundedRectangle (face, 7.0f);

    g.setColour (Colour (0x40ffffff));
    g.drawRoundedRectangle (face.reduced (1.0f), 7.0f, 2.0f);
}

// A raised cream key, as the editor's buttons and toggle draw theirs.
void drawKey (juce::Graphics& g, Rectangle<float> area)
{
    g.setColour (Colour (0x40000000));
    // The shadow is 3 px lower and 1 px larger, with its corner grown by the same 1 px.
    g.fillRoundedRectangle (area.translated (0.0f, 3.0f).expanded (1.0f), 17.0f);

    g.setColour (ink);
    g.fillRoundedRectangle (area, 16.0f);

    // The 6.8 px inset leaves an ink rim round the face; the highlight line stays 10 px in from
    // each side, inside the 12 px corners.
    const auto face = area.reduced (6.8f);
    ColourGradient fill (keyFaceTop, 0.0f, face.getY(), keyFaceBottom, 0.0f, face.getBottom(), false);
    g.setGradientFill (fill);
    g.fillRoundedRectangle (face, 12.0f);

    g.setColour (Colour (0x60ffffff));
    g.drawLine (face.getX() + 10.0f, face.getY() + 2.0f, face.getRight() - 10.0f, face.getY() + 2.0f, 2.4f);
}

void drawArrowKey (juce::Graphics& g, const Box& box, bool pointsLeft)
{
    const auto area = box.area();
    drawKey (g, area);

    const auto c = area.getCentre();
    // dir mirrors the triangle: the tip is 10 px to one side of centre, the 22 px base 7 px to the
    // other; pointing left puts the tip at c.x - 10.
    const auto dir = pointsLeft ? -1.0f : 1.0f;
    juce::Path arrow;
    arrow.addTriangle (c.x + dir * 10.0f, c.y, c.x - dir * 7.0f, c.y - 11.0f, c.x - dir * 7.0f, c.y + 11.0f);

    g.setColour (Colour (0x60ffffff));
    g.fillPath (arrow, juce::AffineTransform::translation (0.0f, 1.5f));
    g.setColour (ink);
    g.fillPath (arrow);
    // Stroking the filled triangle with a 3 px rounded line softens its corners and widens it by
    // 1.5 px on every side.
    g.strokePath (arrow, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawPresetBar (juce::Graphics& g)
{
    // Wells go first and the faces and keys over them, so only each well's margin stays visible.
    drawWell (g, presetWindow.area(), 7.0f, 10.0f);
    drawBoxFace (g, presetWindow.area());

    drawWell (g, prevArrow.area(), 5.0f, 16.0f);
    drawWell (g, nextArrow.area(), 5.0f, 16.0f);
    drawArrowKey (g, prevArrow, true);
    drawArrowKey (g, nextArrow, false);
}

//==============================================================================
// Sections and controls

juce::Font titleFont() { return sans (30.0f, true, 0.16f); }
juce::Font captionFont() { return sans (27.0f, true, 0.07f); }

// The gap between the top of a control and its caption's baseline.
constexpr float captionLift = 30.0f;
// How far outside the cap the travel dots sit, and their size.
constexpr float dotOffset = 15.0f;
constexpr float dotRadius = 5.5f;

// Captions of one row share a baseline, however the caps beside them differ in size and height:
// the highest that clears every cap of the row (controls within 30 px of each other vertically).
float captionBaseline (float rowY)
{
    // Starts at the picture's bottom and keeps the minimum, so a row with no knob within 30 px
    // gets pictureHeight. Knobs at cy 500, r 40 and cy 510, r 55 give 430 and 425, so 425. Only
    // knobs are consulted: boxes and the sync button take the baseline of the knobs in their row.
    auto baseline = (float) pictureHeight;

    for (const auto& k : knobs)
        if (std::abs (k.cy - rowY) < 30.0f)
            baseline = juce::jmin (baseline, k.cy - k.r - captionLift);

    return baseline;
}

void drawPlate (juce::Graphics& g, const Plate& plate)
{
    const auto colour = colourOf (plate.section);
    const auto area = Rectangle<float> ((float) plate.x1, (float) plate.y1, (float) (plate.x2 - plate.x1),
                                        (float) (plate.y2 - plate.y1));
    const auto corner = 20.0f;

    // A faint wash of the section's colour sets the plates apart without colouring the metal.
    ColourGradient wash (colour.withAlpha (0.075f), 0.0f, area.getY(), colour.withAlpha (0.03f), 0.0f, area.getBottom(),
                         false);
    g.setGradientFill (wash);
    g.fillRoundedRectangle (area, corner);

    // The title sits in a gap of the plate's engraved outline.
    const auto font = titleFont();
    const auto titleX = area.getX() + 44.0f;
    const auto titleWidth = font.getStringWidthFloat (plate.title);
    // The cut-out runs from 30 px left of the title, covering the pip 13 px to its left, to 18 px
    // past its end, and spans 20 px either side of the plate's top edge.
    const auto gap = Rectangle<float> (titleX - 30.0f, area.getY() - 20.0f, titleWidth + 48.0f, 40.0f);

    {
        // The saved state restores the clip afterwards, so the pip and title are drawn into the
        // gap.
        juce::Graphics::ScopedSaveState state (g);
        g.excludeClipRegion (gap.getSmallestIntegerContainer());

        g.setColour (Colour (0x80ffffff));
        g.drawRoundedRectangle (area.translated (0.0f, 1.5f), corner, 1.5f);
        g.setColour (ink.withAlpha (0.38f));
        g.drawRoundedRectangle (area, corner, 1.5f);
    }

    // A section-coloured pip leads into the title.
    const auto pipCentre = Point<float> (titleX - 13.0f, area.getY());
    g.setColour (colour);
    g.fillEllipse (pipCentre.x - 6.0f, pipCentre.y - 6.0f, 12.0f, 12.0f);

    g.setFont (font);
    // The baseline 11 px below the top edge puts the title across the outline's line.
    const auto baseline = juce::roundToInt (area.getY() + 11.0f);
    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.drawSingleLineText (plate.title, juce::roundToInt (titleX) + 1, baseline + 1);
    g.setColour (colour.darker (0.12f));
    g.drawSingleLineText (plate.title, juce::roundToInt (titleX), baseline);
}

void drawDot (juce::Graphics& g, Point<float> p, Colour colour)
{
    g.setColour (juce::Colours::white.withAlpha (0.6f));
    // The light copy 1.2 px lower first, then the dot and a darker rim over it.
    g.fillEllipse (p.x - dotRadius, p.y - dotRadius + 1.2f, 2.0f * dotRadius, 2.0f * dotRadius);
    g.setColour (colour);
    g.fillEllipse (p.x - dotRadius, p.y - dotRadius, 2.0f * dotRadius, 2.0f * dotRadius);
    g.setColour (colour.darker (0.4f).withAlpha (0.8f));
    g.drawEllipse (p.x - dotRadius, p.y - dotRadius, 2.0f * dotRadius, 2.0f * dotRadius, 1.0f);
}

void drawKnob (juce::Graphics& g, const Knob& knob)
{
    const auto cx = knob.cx;
    const auto cy = knob.cy;
    const auto r = knob.r;
    const auto cap = Rectangle<float> (cx - r, cy - r, 2.0f * r, 2.0f * r);

    // Contact shadow, soft and a little below: light comes from above.
    {
        const auto spread = r + 18.0f;
        const auto sy = cy + 7.0f;
        // Solid shadow out to r - 8, then fading to nothing at r + 18. With r = 40, spread is 58:
        // solid to 0.55, weaker at 0.76, clear at the edge.
        ColourGradient shadow (Colour (0x70000000), cx, sy, Colour (0x00000000), cx + spread, sy, true);
        shadow.addColour ((r - 8.0f) / spread, Colour (0x70000000));
        shadow.addColour ((r + 4.0f) / spread, Colour (0x28000000));
        g.setGradientFill (shadow);
        g.fillEllipse (cx - spread, sy - spread, 2.0f * spread, 2.0f * spread);
    }

    // Skirt: the cap's bevelled edge, lit from the top.
    ColourGradient skirt (Colour (0xff48443f), cx, cy - r, Colour (0xff030303), cx, cy + r, false);
    skirt.addColour (0.45, Colour (0xff1a1816));
    g.setGradientFill (skirt);
    g.fillEllipse (cap);

    // Top face, a touch smaller, with a soft sheen towards the light.
    const auto faceRadius = r * 0.87f;
    const auto face = Rectangle<float> (cx - faceRadius, cy - faceRadius, 2.0f * faceRadius, 2.0f * faceRadius);
    ColourGradient top (Colour (0xff2f2d2a), cx - 0.3f * r, cy - 0.55f * r, Colour (0xff0b0a09), cx + 0.55f * r,
                        cy + 0.9f * r, true);
    g.setGradientFill (top);
    g.fillEllipse (face);

    g.setColour (Colour (0xc0000000));
    g.drawEllipse (face, 1.6f);

    ColourGradient sheen (Colour (0x26ffffff), cx - 0.25f * r, cy - 0.6f * r, Colour (0x00ffffff), cx + 0.4f * r,
                          cy + 0.15f * r, true);
    g.setGradientFill (sheen);
    g.fillEllipse (face.reduced (1.5f));

    // A thin catch-light where the face meets the bevel, strongest towards the top left.
    {
        juce::Path arc;
        // JUCE measures arc angles clockwise from twelve o'clock, so the arc runs from the upper
        // left to a little right of the top; the gradient peaks left of centre.
        arc.addCentredArc (cx, cy, faceRadius - 2.0f, faceRadius - 2.0f, 0.0f, -0.42f * juce::MathConstants<float>::pi,
                           0.12f * juce::MathConstants<float>::pi, true);
        ColourGradient catchLight (Colour (0x00ffffff), cx - faceRadius, cy, Colour (0x00ffffff),
                                   cx + faceRadius * 0.4f, cy, false);
        catchLight.addColour (0.45, Colour (0x40ffffff));
        g.setGradientFill (catchLight);
        g.strokePath (arc, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // Rim light along the top of the cap's edge.
    ColourGradient rim (Colour (0x55ffffff), cx, cy - r, Colour (0x00ffffff), cx, cy + 0.1f * r, false);
    g.setGradientFill (rim);
    g.drawEllipse (cap.reduced (1.0f), 1.6f);

    // Dots mark the middle and both ends of the travel, just outside the cap.
    const auto colour = colourOf (knob.section);
    const auto dotDistance = r + dotOffset;

    // Angle 0 points straight up; x uses sin and y uses -cos, the same convention drawBall and
    // findCaptionCollisions use.
    for (auto angle : { 0.0f, cellLayout::knobStartAngle, cellLayout::knobEndAngle })
        drawDot (g, { cx + std::sin (angle) * dotDistance, cy - std::cos (angle) * dotDistance }, colour);

    // The caption takes its row's shared baseline, not one worked out from this knob alone.
    drawEngravedText (g, knob.caption, captionFont(), cx, captionBaseline (cy), ink);
}

void drawChoiceBox (juce::Graphics& g, const Box& box)
{
    const auto area = box.area();
    drawWell (g, area, 6.0f, 10.0f);
    drawBoxFace (g, area);

    // Where the editor's combo box puts its chevron: 18 of its pixels in from its right edge.
    const auto ax = (float) box.x2 - 34.0f;
    const auto ay = area.getCentreY();
    juce::Path chevron;
    chevron.startNewSubPath (ax - 11.0f, ay - 5.0f);
    chevron.lineTo (ax, ay + 6.0f);
    chevron.lineTo (ax + 11.0f, ay - 5.0f);
    g.setColour (ink);
    g.strokePath (chevron, juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    drawEngravedText (g, box.caption, captionFont(), area.getCentreX(), captionBaseline (area.getCentreY()), ink);
}

void drawSyncButton (juce::Graphics& g)
{
    const auto area = syncButton.area();
    drawWell (g, area, 6.0f, 16.0f);
    drawKey (g, area);

    drawEngravedText (g, syncButton.caption, captionFont(), area.getCentreX(), captionBaseline (area.getCentreY()),
                      ink);
}

//==============================================================================
// Layout check: the editor's placement rules and knob drawing, reproduced in its own pixels

void drawBadgeStrip (juce::Graphics& g, Rectangle<int> cell)
{
    // Drawn under drawLayoutCheck's scale transform, so the strip's size and position are in
    // editor pixels.
    const auto strip = Rectangle<int> (cell.getRight() - badgeWidth, cell.getY(), badgeWidth, badgeHeight);
    g.setColour (Colour (0x5500a0ff));
    g.fillRect (strip);
    g.setColour (Colour (0xff0060ff));
    g.setFont (sans (10.0f, true));
    g.drawText ("CC74", strip, juce::Justification::centredRight);
}

void drawBall (juce::Graphics& g, Rectangle<int> cell, float proportion)
{
    const auto centre = cellLayout::knobCentre ((float) cell.getX(), (float) cell.getY(), (float) cell.getWidth(),
                                                (float) cell.getHeight());
    const auto r = centre.r;
    const auto cx = centre.x;
    const auto cy = centre.y;
    // A proportion of 0 gives the start angle, 1 the end and 0.5 the midpoint; the ball sits at
    // 0.715 r, the same radius as the green ring drawn below.
    const auto a = cellLayout::knobStartAngle + proportion * (cellLayout::knobEndAngle - cellLayout::knobStartAngle);
    const auto bx = cx + std::sin (a) * 0.715f * r;
    const auto by = cy - std::cos (a) * 0.715f * r;

    g.setColour (Colour (0x55000000));
    g.fillEllipse (bx - 4.0f, by - 2.6f, 8.0f, 8.0f);
    ColourGradient ball (Colour (0xfffbf5e4), bx - 1.0f, by - 1.2f, Colour (0xffd2c6aa), bx + 3.4f, by + 3.4f, true);
    g.setGradientFill (ball);
    g.fillEllipse (bx - 3.4f, by - 3.4f, 6.8f, 6.8f);

    g.setColour (Colour (0x8000ff40));
    g.drawEllipse (cx - 0.715f * r, cy - 0.715f * r, 1.43f * r, 1.43f * r, 0.5f);
}

// Scales an editor rectangle into picture pixels, so badge obstacles can be compared with the
// caption and cap rectangles.
Rectangle<float> toPicturePixels (Rectangle<int> editorArea)
{
    const auto sx = cellLayout::pictureScaleX;
    const auto sy = cellLayout::pictureScaleY;
    return { (float) editorArea.getX() * sx, (float) editorArea.getY() * sy, (float) editorArea.getWidth() * sx,
             (float) editorArea.getHeight() * sy };
}

Rectangle<float> badgeStrip (Rectangle<int> cell)
{
    return toPicturePixels ({ cell.getRight() - badgeWidth, cell.getY(), badgeWidth, badgeHeight });
}

Rectangle<float> captionArea (const char* caption, float centreX, float baseline)
{
    const auto font = captionFont();
    const auto w = font.getStringWidthFloat (caption);
    // Covers from the ascent above the baseline to 3 px below it; deeper descenders fall outside.
    return { centreX - w * 0.5f, baseline - font.getAscent(), w, font.getAscent() + 3.0f };
}

} // namespace

// Collects caps, travel dots, badges and widened box outlines as obstacles, and caption rectangles
// beside them, all in picture pixels. Every caption is tested against every obstacle, its own
// control's included. Against other captions it is widened by 12 px each side, so near neighbours
// count as crowding, and each crowding pair appears twice, once from each side. An empty array
// means every caption fits.
juce::StringArray findCaptionCollisions()
{
    struct Obstacle
    {
        juce::String name;
        Rectangle<float> area;
    };

    std::vector<Obstacle> obstacles;
    std::vector<Obstacle> captions;

    for (const auto& k : knobs)
    {
        const auto r = k.r;
        obstacles.push_back ({ juce::String (k.id) + " cap", { k.cx - r, k.cy - r, 2.0f * r, 2.0f * r } });

        // The same three angles and offset that drawKnob uses for its dots; the two must change
        // together.
        for (auto angle : { 0.0f, cellLayout::knobStartAngle, cellLayout::knobEndAngle })
        {
            const auto dot = Point<float> (k.cx + std::sin (angle) * (r + dotOffset),
                                           k.cy - std::cos (angle) * (r + dotOffset));
            obstacles.push_back ({ juce::String (k.id) + " dot",
                                   Rectangle<float> (2.0f * dotRadius, 2.0f * dotRadius).withCentre (dot) });
        }
        obstacles.push_back ({ juce::String (k.id) + " badge", badgeStrip (k.cell) });
        captions.push_back ({ k.caption, captionArea (k.caption, k.cx, captionBaseline (k.cy)) });
    }

    auto addBox = [&] (const Box& b)
    {
        // Widened by 6 px, the well margin that drawChoiceBox and drawSyncButton use.
        obstacles.push_back ({ juce::String (b.id) + " box", b.area().expanded (6.0f) });
        obstacles.push_back ({ juce::String (b.id) + " badge", badgeStrip (b.cell()) });
        captions.push_back (
            { b.caption, captionArea (b.caption, b.area().getCentreX(), captionBaseline (b.area().getCentreY())) });
    };

    for (const auto& b : choiceBoxes)
        addBox (b);

    // The sync button is checked like a choice box: outline, badge and caption.
    addBox (syncButton);

    juce::StringArray collisions;

    for (const auto& c : captions)
    {
        for (const auto& o : obstacles)
            if (c.area.intersects (o.area))
                collisions.add (c.name + " overlaps " + o.name);

        for (const auto& other : captions)
            if (&other != &c && c.area.expanded (12.0f, 0.0f).intersects (other.area))
                collisions.add (c.name + " crowds " + other.name);
    }

    return collisions;
}

juce::Image drawFaceplate()
{
    // Left uncleared because paintBrushedMetal writes every pixel.
    juce::Image picture (juce::Image::RGB, pictureWidth, pictureHeight, false);
    paintBrushedMetal (picture);

    // The Graphics is made only after paintBrushedMetal has returned and its BitmapData is gone.
    juce::Graphics g (picture);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    drawVignette (g);

    // A screw 26 px in from each corner, each slot at its own angle.
    const auto inset = 26.0f;
    drawScrew (g, { inset, inset }, 0.6f);
    drawScrew (g, { (float) pictureWidth - inset, inset }, 2.1f);
    drawScrew (g, { inset, (float) pictureHeight - inset }, 1.2f);
    drawScrew (g, { (float) pictureWidth - inset, (float) pictureHeight - inset }, 0.2f);

    drawLogo (g);
    drawMakersMark (g);
    drawPresetBar (g);

    // Plates go before the controls so the knobs, boxes and button sit on top of the plate washes.
    for (const auto& plate : plates)
        drawPlate (g, plate);

    for (const auto& knob : knobs)
        drawKnob (g, knob);

    for (const auto& box : choiceBoxes)
        drawChoiceBox (g, box);

    drawSyncButton (g);

    return picture;
}

juce::Image drawLayoutCheck (const juce::Image& picture)
{
    // Cleared ARGB, with the picture drawn before the transform below, so it lands one-to-one in
    // picture pixels.
    juce::Image check (juce::Image::ARGB, pictureWidth, pictureHeight, true);
    juce::Graphics g (check);
    g.drawImageAt (picture, 0, 0);

    // From here on, editor pixels: the picture is shown stretched onto a 1000 x 667 window.
    g.addTransform (juce::AffineTransform::scale (cellLayout::pictureScaleX, cellLayout::pictureScaleY));

    for (const auto& knob : knobs)
    {
        const auto cell = knob.cell;
        g.setColour (Colour (0xffff2020));
        g.drawRect (cell.toFloat(), 0.5f);
        drawBadgeStrip (g, cell);

        for (auto p : { 0.0f, 0.5f, 1.0f })
            drawBall (g, cell, p);
    }

    auto drawControlCell = [&g] (Rectangle<int> cell)
    {
        g.setColour (Colour (0xffff2020));
        g.drawRect (cell.toFloat(), 0.5f);
        g.setColour (Colour (0x40ff00ff));
        // Tints the cell below its top 12 editor pixels, leaving the top strip unfilled.
        g.fillRect (cell.withTrimmedTop (12));
        drawBadgeStrip (g, cell);
    };

    for (const auto& box : choiceBoxes)
        drawControlCell (box.cell());

    drawControlCell (syncButton.cell());

    g.setColour (Colour (0x40ff00ff));
    // The preset box and arrow areas come from the layout in editor pixels and are drawn under the
    // same scale.
    g.fillRect (toRectangle (cellLayout::presetBoxBounds()));
    g.fillRect (toRectangle (cellLayout::halved (cellLayout::prevArrow)));
    g.fillRect (toRectangle (cellLayout::halved (cellLayout::nextArrow)));

    return check;
}

} // namespace faceplate
