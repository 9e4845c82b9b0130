#include "playback/AudioOutputSource.h"

namespace quorin {

AudioOutputSource::~AudioOutputSource() = default;

} // namespace quorin
