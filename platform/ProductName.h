#pragma once
// The product's name as its users read it, the one place that spells it:
// the edition's name, texts that tell the user which program wrote a file,
// and what the program calls itself to the sound server and the CD database.
// A bare constant, so that sources built on their own (the ID3 fuzzer) can use
// it without a library.
namespace platform {
inline constexpr char kProductName[] = "Kelvane";
} // namespace platform
