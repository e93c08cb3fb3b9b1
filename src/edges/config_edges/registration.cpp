// The registration list of the configuration-file builders, in run order: a builder
// joins by giving its slot a factory here, beside its own module.
#include "edges/registry.hpp"

#include <array>

#include "edges/config_edges/build_system.hpp"
#include "edges/config_edges/cicd.hpp"
#include "edges/config_edges/docker.hpp"
#include "edges/config_edges/generic.hpp"
#include "edges/config_edges/helm.hpp"
#include "edges/config_edges/kubernetes.hpp"

namespace tavolin::edges::config_edges {

std::span<const BuilderSlot> slots() {
  static constexpr std::array<BuilderSlot, 6> kSlots = {{
      {"configtocode", make<generic::ConfigToCodeEdgeBuilder>},
      {"cicd", make<cicd::CICDEdgeBuilder>},
      {"docker", make<docker::DockerEdgeBuilder>},
      {"buildsystem", make<build_system::BuildSystemEdgeBuilder>},
      {"helm", make<helm::HelmEdgeBuilder>},
      {"kubernetes", make<kubernetes::KubernetesEdgeBuilder>},
  }};
  return kSlots;
}

}  // namespace tavolin::edges::config_edges
