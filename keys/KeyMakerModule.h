#pragma once
// The one entry of the key maker module (libkestra_keymaker.so).

#include "keys/KeyPair.h"

namespace keys {

using KeyMakerEntry = KeyPairMaker (*)();
inline constexpr char KeyMakerEntryName[] = "kestraKeyPairMaker";

} // namespace keys
