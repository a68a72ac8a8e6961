/*
 * Draws the panel art, writes it as a JPEG at quality 0.9 to the first argument, resolved against
 * the working directory, and reports its size. With --check it also writes the layout overlay as
 * PNG and prints each caption collision. Exit codes: 2 for bad usage, 1 for a failed write or any
 * collision, 0 otherwise.
 */
#include "FaceplateArt.h"

#include <juce_graphics/juce_graphics.h>

#include <iostream>

// Usage: PeltoFaceplate <output.jpg> [--check <overlay.png>]
// Writes the editor's background as a baseline JPEG; --check also writes the layout overlay.

namespace
{

bool writeImage (const juce::Image& image, const juce::File& file, juce::ImageFileFormat& format)
{
    // FileOutputStream appends to an existing file.
    if (file.existsAsFile() && ! file.deleteFile())
        return false;

    // The old file has already been removed, so the stream starts empty rather than appending to
    // stale bytes.
    juce::FileOutputStream stream (file);

    if (! stream.openedOk())
        return false;

    return format.writeImageToStream (image, stream);
}

int run (const juce::StringArray& args)
{
    // The output name must come first; a leading dash means it was left out.
    if (args.isEmpty() || args[0].startsWith ("-"))
    {
        std::cerr << "usage: PeltoFaceplate <output.jpg> [--check <overlay.png>]\n";
        return 2;
    }

    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    // indexOf gives -1 when the flag is absent, so --check may sit anywhere after the output name.
    const auto checkIndex = args.indexOf ("--check");

    const auto picture = faceplate::drawFaceplate();

    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.9f);

    if (! writeImage (picture, output, jpeg))
    {
        std::cerr << "could not write " << output.getFullPathName() << "\n";
        return 1;
    }

    std::cout << output.getFullPathName() << ": " << output.getSize() << " bytes\n";

    if (checkIndex >= 0)
    {
        // For example, "out.jpg --check" gives index 1 and size 2, so no name follows.
        if (checkIndex + 1 >= args.size())
        {
            std::cerr << "--check needs a file name\n";
            return 2;
        }

        const auto checkFile = juce::File::getCurrentWorkingDirectory().getChildFile (args[checkIndex + 1]);
        juce::PNGImageFormat png;

        if (! writeImage (faceplate::drawLayoutCheck (picture), checkFile, png))
        {
            std::cerr << "could not write " << checkFile.getFullPathName() << "\n";
            return 1;
        }

        std::cout << checkFile.getFullPathName() << ": layout overlay\n";

        const auto collisions = faceplate::findCaptionCollisions();

        for (const auto& c : collisions)
            std::cout << "collision: " << c << "\n";

        // The overlay is already written, so it can still be inspected when collisions fail the
        // run.
        if (! collisions.isEmpty())
            return 1;
    }

    return 0;
}

} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto result = run (args);

    // Typefaces are cached in singletons; release them so the leak checker stays quiet.
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
