// Crypto requests of plug-ins, served on the sender's thread with the key
// bound to this machine.

#include "crypto_service.h"
#include "dvr_core.h"

int32_t DvrCore::handleCrypto(EventParms& event) const {
  return handleCryptoRequest(event, machineId_);
}
