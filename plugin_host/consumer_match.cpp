#include "plugin.h"

namespace {

using namespace ev::core;

bool consumesLive(uint32_t interestWord) { return (interestWord & kInterestConsumesLive) != 0; }

}  // namespace

// Runs for every plug-in on every dispatched event, so it reads only the
// record and the plug-in's own PluginInfo and takes no lock.
bool Plugin::consumerMatch(const EventParms& event) const {
  const uint32_t self = identityOf(info_.pluginId);
  // A stored record is a reply for the plug-in named by its request id; one
  // with no request id answers nobody.
  if (event.flags & kFlagStored) return event.requestId != 0 && identityOf(event.requestId) == self;

  const bool fromSelf = identityOf(event.source) == self;
  const uint32_t kind = event.maskedKind();
  switch (kind) {
    case kKindVideo:
    case kKindAudio: {
      const bool wants =
          consumesLive(kind == kKindVideo ? info_.videoInterest : info_.audioInterest);
      if (event.kind == kind) return fromSelf ? mediaOutBit(event) : wants;
      // A plug-in that left its id bits at 0 never sees modified media.
      return wants && (info_.pluginId == kCoreSource || idBits() != 0);
    }
    case kKindAlarm: return consumesLive(info_.alarmInterest);
    case kKindPtz: return consumesLive(info_.ptzInterest);
    case kKindSerial: return consumesLive(info_.serialInterest);
    case kKindPos: return consumesLive(info_.posInterest);
    case kKindWatchdog: return fromSelf;
    case kKindLog: return !fromSelf && consumesLive(info_.logInterest);
    case kKindConfig: return !fromSelf || event.tailWord(0) != 0;
    case kKindAnalytic:
      return fromSelf ? event.tailWord(0) != 0 : consumesLive(info_.analyticInterest);
    default: return false;
  }
}
