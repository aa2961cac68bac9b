// The decoded chat-message record lives with the .dbb readers that produce it.
#pragma once

#include "acquisition/msgstruct.h"
