// Registers "WaveNet" with the loader's parser registry before main.

#include "neural/ConfigParserRegistry.h"
#include "neural/wavenet/WaveNetConfig.h"

namespace neural
{
namespace wavenet
{
// Referenced by the loader so that a static link keeps this unit.
extern const int registration_anchor;
const int registration_anchor = 1;

namespace
{
const ConfigParserHelper registerWaveNet("WaveNet", create_config);
}
} // namespace wavenet
} // namespace neural
