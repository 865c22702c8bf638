// Peak memory of preparing a large photo for a model: a 6000 x 4000 JPEG
// (24 megapixels, 96 MB as an RGBA bitmap) resized to fit within 2000 pixels,
// upright and with an Exif quarter turn, next to decoding the same photo at
// full size; and the same picture as a BMP, a format that is converted. The peak counts what the host allocates through operator new
// (every bitmap of the image code) above what was held when the step began;
// the codec libraries' own working buffers, allocated with malloc, are left
// out. The photo is generated here, deterministically.

#include "Provider/QuixImage.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

namespace {

std::atomic<std::int64_t> currentBytes { 0 };
std::atomic<std::int64_t> peakBytes { 0 };

// Each block carries its size in front of it, so that every form of delete
// can count it back.
constexpr std::size_t headerBytes = alignof(std::max_align_t);

void* counted(std::size_t size)
{
    void* block = std::malloc(size + headerBytes);
    if (!block)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const std::int64_t now = currentBytes.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) { }
    return static_cast<char*>(block) + headerBytes;
}

void uncounted(void* pointer) noexcept
{
    if (!pointer)
        return;
    void* block = static_cast<char*>(pointer) - headerBytes;
    currentBytes.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(block)));
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* pointer) noexcept { uncounted(pointer); }
void operator delete[](void* pointer) noexcept { uncounted(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { uncounted(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { uncounted(pointer); }

namespace {

using namespace quix::QuixImage;

std::string withOrientation(const std::string& jpeg, int orientation)
{
    const std::string tiff = std::string("MM\0*\0\0\0\x08", 8) + std::string("\0\x01", 2)
        + std::string("\x01\x12\0\x03\0\0\0\x01\0", 9) + static_cast<char>(orientation) + std::string("\0\0", 2)
        + std::string("\0\0\0\0", 4);
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = payload.size() + 2;
    return jpeg.substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + payload
        + jpeg.substr(2);
}

// A smooth gradient with a little texture: photo-like, and compressible
// enough that the resized PNG candidate is tried before the JPEG ones.
const std::string& photo()
{
    static const std::string jpeg = [] {
        Bitmap image;
        image.width = 6000;
        image.height = 4000;
        image.rgba.resize(static_cast<std::size_t>(image.width * image.height * 4));
        std::uint32_t seed = 7;
        for (std::int64_t y = 0; y < image.height; ++y) {
            for (std::int64_t x = 0; x < image.width; ++x) {
                seed = seed * 1'103'515'245u + 12'345u;
                std::uint8_t* p = &image.rgba[static_cast<std::size_t>((y * image.width + x) * 4)];
                p[0] = static_cast<std::uint8_t>(x * 255 / image.width);
                p[1] = static_cast<std::uint8_t>(y * 255 / image.height);
                p[2] = static_cast<std::uint8_t>(96 + (seed >> 28));
                p[3] = 255;
            }
        }
        return encode(image, EncodedType::jpeg, 85).value_or("");
    }();
    return jpeg;
}

// The photo's pixels as a 24-bit BMP, bottom row first.
const std::string& photoBMP()
{
    static const std::string bmp = [] {
        const std::optional<Bitmap> image = decodeFirstFrame(photo());
        if (!image)
            return std::string();
        const std::int64_t rowBytes = (image->width * 3 + 3) / 4 * 4;
        const auto le = [](std::uint32_t value, int bytes) {
            std::string text;
            for (int i = 0; i < bytes; ++i)
                text.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
            return text;
        };
        std::string data = "BM" + le(static_cast<std::uint32_t>(54 + rowBytes * image->height), 4) + le(0, 4) + le(54, 4)
            + le(40, 4) + le(static_cast<std::uint32_t>(image->width), 4) + le(static_cast<std::uint32_t>(image->height), 4)
            + le(1, 2) + le(24, 2) + le(0, 4) + le(static_cast<std::uint32_t>(rowBytes * image->height), 4) + le(2835, 4)
            + le(2835, 4) + le(0, 4) + le(0, 4);
        for (std::int64_t y = image->height - 1; y >= 0; --y) {
            std::string row;
            for (std::int64_t x = 0; x < image->width; ++x) {
                const std::uint8_t* p = &image->rgba[static_cast<std::size_t>((y * image->width + x) * 4)];
                row += { static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]) };
            }
            row.resize(static_cast<std::size_t>(rowBytes), '\0');
            data += row;
        }
        return data;
    }();
    return bmp;
}

template<typename Step>
void measurePeak(benchmark::State& state, Step step)
{
    std::int64_t peak = 0;
    for (auto _ : state) {
        const std::int64_t before = currentBytes.load();
        peakBytes.store(before);
        step();
        peak = std::max(peak, peakBytes.load() - before);
    }
    state.counters["peakMB"] = static_cast<double>(peak) / 1e6;
}

void ResizePhoto(benchmark::State& state)
{
    const std::string data = withOrientation(photo(), static_cast<int>(state.range(0)));
    measurePeak(state, [&] { benchmark::DoNotOptimize(resize(data, "image/jpeg")); });
    state.SetLabel(state.range(0) == 1 ? "upright" : "quarter turn");
}

void DecodePhotoFullSize(benchmark::State& state)
{
    const std::string data = withOrientation(photo(), static_cast<int>(state.range(0)));
    measurePeak(state, [&] { benchmark::DoNotOptimize(decodeFirstFrame(data)); });
    state.SetLabel(state.range(0) == 1 ? "upright" : "quarter turn");
}

void ConvertBMP(benchmark::State& state)
{
    const std::string& data = photoBMP();
    measurePeak(state, [&] { benchmark::DoNotOptimize(process(data, "image/bmp")); });
}

// The argument is the Exif orientation: 1 upright, 6 a quarter turn.
BENCHMARK(ResizePhoto)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(DecodePhotoFullSize)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ConvertBMP)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
