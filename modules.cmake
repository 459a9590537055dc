# The four deliverables and the core sources each one carries.
quvo_add_module(quvo_sample
  sample/quvo_sample.cpp sample/eval_spline.cpp
  ${QUVO_CORE_KERNELS} ${QUVO_CORE_CHECKS})
quvo_add_module(quvo_basis
  basis/quvo_basis.cpp basis/collocation_entry.cpp basis/collocation.cpp
  ${QUVO_CORE_KERNELS} ${QUVO_CORE_CHECKS})
quvo_add_module(quvo_basis_ord
  basis/quvo_basis_ord.cpp basis/collocation_entry.cpp basis/collocation.cpp
  ${QUVO_CORE_KERNELS} ${QUVO_CORE_CHECKS})
quvo_add_module(quvo_localize
  localize/quvo_localize.cpp localize/localize_sites.cpp core/locate.cpp
  ${QUVO_CORE_CHECKS})
