/*
 * Defines the one banner accessor whose declaration lives in the DMA header.
 */
#include "gba/backend_names.h"

#include "gba/dma/dma.h"

namespace gba {

const char* dma_ram_backend_name() { return kBackendNames.dma_ram; }

}  // namespace gba
