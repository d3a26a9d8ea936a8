// The stream driver's part of an instance, for the entry points that release
// or copy instances.
#ifndef TESSIVAR_PLUGIN_STREAM_H
#define TESSIVAR_PLUGIN_STREAM_H

#include "tessivar/tessivar.h"

namespace tv {

// Destroys the instance's open stream, if any; Engine becomes null.
void DestroyStream(EffectInstance *instance);

}  // namespace tv

#endif
