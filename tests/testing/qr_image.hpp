// Reads back a QR code drawn with half-block characters, the way a phone would: the text is
// turned into a greyscale image and decoded by zbar's command-line reader.
#pragma once

#include <string>
#include <vector>

namespace quillbox::test {

// The payload of the QR code drawn in `lines` (spaces and U+2580, U+2584, U+2588; shorter lines,
// as a terminal capture trims them, are padded with light cells). Fails the test and answers ""
// when a line holds another character or zbarimg finds no code.
std::string decode_half_block_qr(const std::vector<std::string>& lines);

}  // namespace quillbox::test
