#pragma once

// The start of a benchmark that lays out or draws the application's text:
// offscreen, in the bundled fonts only (the build's font configuration sees
// nothing else), so the figures do not depend on the machine's fonts.
// QUIX_BENCH_FONTS_FOLDER and QUIX_BENCH_FONTCONFIG_FILE come from the build.

#include "Platform/UI/FontLibrary.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace quix::bench {

inline int runTextBenchmarks(int argc, char** argv, char* programName)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("FONTCONFIG_FILE", QUIX_BENCH_FONTCONFIG_FILE, 1);
    int qtArgc = 1;
    char* qtArgv[] = { programName, nullptr };
    QGuiApplication application(qtArgc, qtArgv);
    if (!app::registerBundledFonts(QUIX_BENCH_FONTS_FOLDER).empty() || !app::missingFontFamilies().empty())
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace quix::bench
