#pragma once
#include "support/scratch_dir.h"  // moved; kept for files that still name the old path
