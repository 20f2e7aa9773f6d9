// Writes page_contract.h as the ES module the page's scripts import (contract.js) to standard
// output: run by the build, under node.
#include <cstdio>

#include "page_contract.h"

namespace {

void rect(std::FILE* out, const char* name, CGRect r)
{
    std::fprintf(out, "export const %s = { x: %g, y: %g, w: %g, h: %g };\n", name, static_cast<double>(r.origin.x),
                 static_cast<double>(r.origin.y), static_cast<double>(r.size.width),
                 static_cast<double>(r.size.height));
}

}  // namespace

int main()
{
    std::FILE* out = stdout;
    std::fprintf(out, "// Made by the build from platform/browser/page_contract.h, which says what each is.\n");
    std::fprintf(out, "export const SAMPLE_RATE = %g;\n", page::kSampleRate);
    std::fprintf(out, "export const MAX_FRAMES = %u;\n", page::kMaxFrames);
    std::fprintf(out, "export const SCREEN_W = %g, SCREEN_H = %g;\n", static_cast<double>(screen::kWidth),
                 static_cast<double>(screen::kHeight));
    rect(out, "TILT_PAD", screen::tiltPadRect());
    rect(out, "RECENTRE", screen::recentreRect());
    std::fprintf(out, "export const PAD_REACH = %g;\n", page::padReach());
    std::fprintf(out, "export const PAD_STEP = %g;\n", TiltPad::kStep);
    std::fprintf(out, "export const PHASES = {");
    for (const page::Phase& p : page::kPhases) std::fprintf(out, " %s: %d,", p.name, p.value);
    std::fprintf(out, " };\n");
    std::fprintf(out, "export const GESTURE_DOUBLES = %zu;\nexport const GESTURES = {", sizeof(page::Gesture) / sizeof(double));
    for (const page::GestureFields& g : page::kGestures) {
        std::fprintf(out, " %s: { kind: %d, fields: [", g.name, g.kind);
        for (const char* field : g.fields)
            if (field) std::fprintf(out, "'%s', ", field);
        std::fprintf(out, "] },");
    }
    std::fprintf(out,
                 " };\n"
                 "// The page's gesture message `m` ({type, seq, ...its fields}) as the module reads it,\n"
                 "// GESTURE_DOUBLES doubles at `at` of `to` (a Float64Array).\n"
                 "export function writeGesture(to, at, m) {\n"
                 "  const { kind, fields } = GESTURES[m.type];\n"
                 "  to[at] = kind;\n"
                 "  to[at + 1] = m.seq;\n"
                 "  for (let i = 0; i < GESTURE_DOUBLES - 2; i++) {\n"
                 "    const f = fields[i];\n"
                 "    to[at + 2 + i] = f === undefined ? 0 : f === 'phase' ? PHASES[m.phase] : Number(m[f]);\n"
                 "  }\n"
                 "}\n");
    std::fprintf(out, "export const STATE_FIELDS = [");
    for (const char* field : page::kStateFields) std::fprintf(out, "'%s', ", field);
    std::fprintf(out, "];\nexport const STATE_BYTES = %zu;\n", sizeof(page::State));
    std::fprintf(out,
                 "// The state tonkel_live_state wrote at `at` (bytes) of the module's memory, by name.\n"
                 "export function readState(heapF64, at) {\n"
                 "  const state = {};\n"
                 "  STATE_FIELDS.forEach((name, i) => { state[name] = heapF64[(at >> 3) + i]; });\n"
                 "  return state;\n"
                 "}\n");
    return std::fflush(out) == 0 ? 0 : 1;
}
