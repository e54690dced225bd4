/*
 * Converts RGBA art to palettised bitmaps, giving the same result on every run. histogram counts
 * the visible colours after black and stray window colour are turned into kNearBlack.
 * index_exactly gives each colour its own entry, while quantise keeps the named and frequent
 * colours exact and reduces the rest with median_cut. Both end in assign, which places the chosen
 * colours into the entries from free_entries in order and maps each visible pixel to its exact or
 * nearest entry. Ordered maps and sorts with a full tie-break keep the output the same from run to
 * run.
 */
#include "paint/quantise.h"

#include <algorithm>
#include <map>
#include <string>

#include "paint/paint_error.h"

namespace qor::paint {
namespace {

struct ColourCount {
    Rgb colour;
    std::uint64_t count;
};

// Marks that the nearest-colour search has not picked an entry yet.
constexpr int kNoIndex = -1;

// The colour a visible pixel may carry in the bitmap.
Rgb visible_colour(Rgba pixel, bool sprite_window)
{
    const Rgb colour = pixel.rgb();
    // Pure black is kept for entry 0, the transparent entry, so a visible black pixel becomes
    // kNearBlack; the window colour does too, unless the bitmap is a sprite window.
    if (colour == kTransparent) return kNearBlack;
    if (colour == kWindowColour && !sprite_window) return kNearBlack;
    return colour;
}

std::uint8_t channel(Rgb colour, int which)
{
    return which == 0 ? colour.r : which == 1 ? colour.g : colour.b;
}

int weighted_distance(Rgb a, Rgb b)
{
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    // Squared channel differences weighted 3, 4 and 2 for red, green and blue; against black, (10,
    // 0, 0) scores 300 and (0, 10, 0) scores 400, so green errors weigh most.
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

struct Box {
    std::vector<ColourCount> colours;

    // Returns the channel with the widest spread among the box's colours and writes that spread to
    // *range; on a tie the lower channel wins, because only a strictly wider spread replaces it.
    int widest_channel(int* range) const
    {
        int best = 0;
        *range = -1;
        for (int which = 0; which < 3; ++which) {
            int lo = 255, hi = 0;
            for (const ColourCount& c : colours) {
                lo = std::min<int>(lo, channel(c.colour, which));
                hi = std::max<int>(hi, channel(c.colour, which));
            }
            if (hi - lo > *range) {
                *range = hi - lo;
                best = which;
            }
        }
        return best;
    }

    std::uint64_t population() const
    {
        std::uint64_t total = 0;
        for (const ColourCount& c : colours) total += c.count;
        return total;
    }

    // Averages each channel weighted by pixel count and rounds to nearest by adding half the total
    // before dividing; values 10 and 11 with counts 1 and 3 give (43 + 2) / 4 = 11.
    Rgb mean() const
    {
        std::uint64_t sum[3] = {0, 0, 0};
        const std::uint64_t total = population();
        for (const ColourCount& c : colours) {
            for (int which = 0; which < 3; ++which) sum[which] += channel(c.colour, which) * c.count;
        }
        Rgb colour{static_cast<std::uint8_t>((sum[0] + total / 2) / total),
                   static_cast<std::uint8_t>((sum[1] + total / 2) / total),
                   static_cast<std::uint8_t>((sum[2] + total / 2) / total)};
        // A mean can land on black or on the window colour even though no member is either, so it
        // is nudged to kNearBlack the same way a pixel is.
        if (colour == kTransparent || colour == kWindowColour) colour = kNearBlack;
        return colour;
    }
};

// Splits the colours into at most `count` boxes and returns their mean colours.
std::vector<Rgb> median_cut(std::vector<ColourCount> colours, int count)
{
    std::vector<Box> boxes;
    boxes.push_back({std::move(colours)});
    // Each pass splits one box in two, so the loop ends with count boxes unless no box can be
    // split.
    while (static_cast<int>(boxes.size()) < count) {
        int chosen = -1, chosen_range = 0, chosen_channel = 0;
        std::uint64_t chosen_population = 0;
        for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
            if (boxes[i].colours.size() < 2) continue;
            int range = 0;
            const int which = boxes[i].widest_channel(&range);
            const std::uint64_t population = boxes[i].population();
            // Picks the box with the widest spread among boxes of two or more colours, with larger
            // population breaking ties; when both are equal, the earlier box is kept.
            if (range > chosen_range || (range == chosen_range && population > chosen_population)) {
                chosen = i;
                chosen_range = range;
                chosen_channel = which;
                chosen_population = population;
            }
        }
        // Stops when no box has two different colours left to separate.
        if (chosen < 0 || chosen_range == 0) break;

        std::vector<ColourCount>& members = boxes[chosen].colours;
        // Sorting by the chosen channel and then by key gives a total order, so colours with equal
        // channel values split the same way on every run.
        std::sort(members.begin(), members.end(), [&](const ColourCount& a, const ColourCount& b) {
            const int ca = channel(a.colour, chosen_channel), cb = channel(b.colour, chosen_channel);
            return ca != cb ? ca < cb : a.colour.key() < b.colour.key();
        });
        std::uint64_t running = 0;
        std::size_t split = 1;
        // Walks up the sorted colours until the lower part holds at least half of the box's
        // pixels; split stays between 1 and size - 1, so neither half is empty. Counts 5, 1, 1, 1
        // with population 8 stop at i = 0 with split 1.
        for (std::size_t i = 0; i + 1 < members.size(); ++i) {
            running += members[i].count;
            split = i + 1;
            if (running * 2 >= chosen_population) break;
        }
        Box upper{{members.begin() + static_cast<std::ptrdiff_t>(split), members.end()}};
        // The upper half is copied out before resize drops it from the box, and push_back comes
        // last because it can reallocate boxes and invalidate members.
        members.resize(split);
        boxes.push_back(std::move(upper));
    }
    std::vector<Rgb> means;
    for (const Box& box : boxes) means.push_back(box.mean());
    return means;
}

std::vector<ColourCount> histogram(const RgbaImage& image, bool sprite_window, bool* has_window)
{
    // Keyed by packed colour, so the result comes out sorted by key whatever the pixel order.
    std::map<std::uint32_t, ColourCount> counts;
    *has_window = false;
    for (const Rgba& pixel : image.pixels) {
        if (!pixel.visible()) continue;
        const Rgb colour = visible_colour(pixel, sprite_window);
        // Window pixels get the fixed entry kWindowIndex in assign, so they are only flagged here
        // and not counted.
        if (colour == kWindowColour) {
            *has_window = true;
            continue;
        }
        auto [slot, added] = counts.try_emplace(colour.key(), ColourCount{colour, 0});
        ++slot->second.count;
    }
    std::vector<ColourCount> result;
    for (const auto& [key, entry] : counts) result.push_back(entry);
    return result;
}

// Palette entries 1..255 in fill order, the window's entry left out when used.
std::vector<int> free_entries(bool has_window)
{
    std::vector<int> entries;
    for (int entry = 1; entry < 256; ++entry) {
        // With a window, entry 128 is held back and 254 entries remain; without one, all 255
        // entries from 1 to 255 are available.
        if (!(has_window && entry == kWindowIndex)) entries.push_back(entry);
    }
    return entries;
}

void check_image(std::uint32_t id, const RgbaImage& image)
{
    if (image.width <= 0 || image.height <= 0 || image.width > kMaxBitmapSide || image.height > kMaxBitmapSide) {
        throw PaintError(ErrorCode::BadSize, "bitmap " + bitmap_label(id) + ": image of " +
                                                 std::to_string(image.width) + " x " + std::to_string(image.height));
    }
    // The flat pixel loops in histogram and assign rely on pixels.size() matching width x height.
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
        throw PaintError(ErrorCode::PixelCountMismatch, "bitmap " + bitmap_label(id) + ": image of " +
                                                            std::to_string(image.pixels.size()) + " pixels");
    }
}

// Gives every pixel the entry of its colour, or of the nearest entry.
IndexedBitmap assign(std::uint32_t id, const RgbaImage& image, bool sprite_window, bool has_window,
                     const std::vector<Rgb>& colours)
{
    IndexedBitmap bitmap = IndexedBitmap::blank(id, image.width, image.height);
    bitmap.sprite_window = sprite_window;
    const std::vector<int> entries = free_entries(has_window);
    std::map<std::uint32_t, int> exact;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // colours[i] goes into the i-th free entry, so callers must pass no more colours than
        // free_entries returns. try_emplace keeps the first entry when two chosen colours are
        // equal, as can happen when a median-cut mean matches an exact colour.
        bitmap.palette[entries[i]] = colours[i];
        exact.try_emplace(colours[i].key(), entries[i]);
    }
    // free_entries skipped this entry when a window exists, so no chosen colour is overwritten.
    if (has_window) bitmap.palette[kWindowIndex] = kWindowColour;

    std::map<std::uint32_t, int> nearest;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const Rgba pixel = image.pixels[i];
        if (!pixel.visible()) continue;
        const Rgb colour = visible_colour(pixel, sprite_window);
        if (colour == kWindowColour) {
            // Reached only in a sprite window, since visible_colour turns the window colour into
            // kNearBlack otherwise.
            bitmap.pixels[i] = kWindowIndex;
            continue;
        }
        int entry = kNoIndex;
        if (auto found = exact.find(colour.key()); found != exact.end()) {
            entry = found->second;
        } else if (auto cached = nearest.find(colour.key()); cached != nearest.end()) {
            entry = cached->second;
        } else {
            int best_distance = 0;
            for (std::size_t k = 0; k < colours.size(); ++k) {
                const int distance = weighted_distance(colour, colours[k]);
                // Strict less-than keeps the earliest of equally near colours, so ties resolve the
                // same way on every run.
                if (entry == kNoIndex || distance < best_distance) {
                    entry = entries[k];
                    best_distance = distance;
                }
            }
            nearest.emplace(colour.key(), entry);
        }
        bitmap.pixels[i] = static_cast<std::uint8_t>(entry);
    }
    return bitmap;
}

}  // namespace

IndexedBitmap index_exactly(std::uint32_t id, const RgbaImage& image, bool sprite_window)
{
    check_image(id, image);
    bool has_window = false;
    const std::vector<ColourCount> counts = histogram(image, sprite_window, &has_window);
    const std::size_t room = free_entries(has_window).size();
    if (counts.size() > room) {
        throw PaintError(ErrorCode::TooManyColours, "bitmap " + bitmap_label(id) + ": " +
                                                        std::to_string(counts.size()) + " visible colours, room for " +
                                                        std::to_string(room));
    }
    std::vector<Rgb> colours;
    for (const ColourCount& c : counts) colours.push_back(c.colour);
    return assign(id, image, sprite_window, has_window, colours);
}

IndexedBitmap quantise(std::uint32_t id, const RgbaImage& image, const QuantiseOptions& options)
{
    check_image(id, image);
    bool has_window = false;
    std::vector<ColourCount> counts = histogram(image, options.sprite_window, &has_window);
    const int room = static_cast<int>(free_entries(has_window).size());
    // When every colour fits, the result is exactly index_exactly's, and the option lists play no
    // part.
    if (static_cast<int>(counts.size()) <= room) return index_exactly(id, image, options.sprite_window);

    // Named colours first, then the most frequent, each while room is left
    // for a reduced remainder.
    constexpr int kReducedAtLeast = 32;
    // Exact colours may fill at most room - 32 entries, so median cut always has at least 32 boxes
    // for the remainder; with 255 entries that allows 223 exact colours.
    const int exact_room = room - kReducedAtLeast;
    std::vector<Rgb> colours;
    std::vector<bool> taken(counts.size(), false);
    auto take = [&](std::size_t i) {
        // Skips colours already taken and stops adding once exact_room is reached, so named
        // colours beyond that limit fall into the reduced remainder.
        if (taken[i] || static_cast<int>(colours.size()) >= exact_room) return;
        taken[i] = true;
        colours.push_back(counts[i].colour);
    };
    // A name matches only a colour after nudging, so naming pure black never matches, because
    // visible black is counted as kNearBlack.
    for (const Rgb& named : options.exact_colours) {
        for (std::size_t i = 0; i < counts.size(); ++i) {
            if (counts[i].colour == named) take(i);
        }
    }
    std::vector<std::size_t> by_frequency(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) by_frequency[i] = i;
    // The stable sort keeps key order among equal counts, so the frequent set is the same on every
    // run.
    std::stable_sort(by_frequency.begin(), by_frequency.end(),
                     [&](std::size_t a, std::size_t b) { return counts[a].count > counts[b].count; });
    // Counts on from the named colours already taken, so up to frequent_exact more are added; a
    // negative value counts as zero, and the cap in take still applies.
    const int frequent_limit = static_cast<int>(colours.size()) + std::max(0, options.frequent_exact);
    for (std::size_t i : by_frequency) {
        if (static_cast<int>(colours.size()) >= frequent_limit) break;
        take(i);
    }

    std::vector<ColourCount> rest;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (!taken[i]) rest.push_back(counts[i]);
    }
    // Median cut gets every entry the exact colours left, so the palette is filled up to room.
    const std::vector<Rgb> reduced = median_cut(std::move(rest), room - static_cast<int>(colours.size()));
    colours.insert(colours.end(), reduced.begin(), reduced.end());
    return assign(id, image, options.sprite_window, has_window, colours);
}

}  // namespace qor::paint
