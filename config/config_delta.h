// Recognising a configuration delta among dispatched events.
#pragma once

#include "dvr/event.h"

// True when `event` passes the cheap checks of a configuration delta: not
// posted by the core itself (its own status events are never applied
// back), kind exactly 256 with the XML flag, at least 22 bytes, Delta="1"
// within the 100 bytes from offset 13 (where the root's first attribute
// sits after a bare "<?xml?>" declaration) and "<Modules" within the first
// 40 bytes. Reads at most the event's `length` bytes. The caller still
// parses the text and applies it.
bool looksLikeConfigDelta(const ev::core::EventParms& event);
