// A JPEG stream re-coded without touching its pixels: the same DCT
// coefficients, quantisation and sampling, with Huffman tables made for this
// picture (as an optimising lossless transcoder does).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tamblor {

// The stream's coefficients written again with optimised Huffman tables, as a
// sequential stream. Keeps the markers decoding and colour need (APP2
// ICC_PROFILE chunks, APP14 Adobe) and drops every other APPn and COM; the
// decoded picture is the source's. The codec's memory and scan limits apply as
// for a decode; codec errors are thrown as EJPEG.
std::vector<uint8_t> TranscodeOptimized(std::span<const uint8_t> jpeg);

}  // namespace tamblor
