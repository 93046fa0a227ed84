// Behaviour that differs in the SDR call library's earlier build of these units.
#pragma once

namespace ecpri {

#ifdef ECPRI_FLAVOR_SDRTARVO
inline constexpr bool kSdrtarvoBuild = true;
#else
inline constexpr bool kSdrtarvoBuild = false;
#endif

}  // namespace ecpri
