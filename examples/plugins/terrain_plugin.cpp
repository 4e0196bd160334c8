// A plugin module of priority 5 that needs a library of its own
// (libqel_sample_geometry.so), which lives in another folder.
#include <array>
#include <cstdio>

#include "geometry.h"
#include "qel/io/plugins/plugin.h"

namespace {

class TerrainPlugin final : public qel::IPlugin {
 public:
  int GetPriority() override { return 5; }
  void Initialize() override {
    constexpr std::array<qel::sample::Point, 4> patch{{{0, 0, 1.5}, {1, 0, 2.0}, {0, 1, 3.5}, {1, 1, 3.0}}};
    std::printf("    QelSampleTerrain: sample patch mean height %.2f, range %.2f\n",
                qel::sample::MeanHeight(patch.data(), patch.size()),
                qel::sample::HeightRange(patch.data(), patch.size()));
    std::fflush(stdout);
  }
};

}  // namespace

QEL_PLUGIN_EXPORT qel::IPlugin* QelCreatePlugin() { return new TerrainPlugin; }
