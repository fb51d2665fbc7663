# Signing keys against rpm with a private database, gpg with private homes
# and APT keyrings under the overlaid /etc; the carried yum script under
# python3 against a stand-in of yum's Python interface.
cadrelle_test(sysconfig_gpg_keys_test unit/sysconfig/gpg_keys_test.cpp)
cadrelle_test(sysconfig_yum_script_test unit/sysconfig/yum_script_test.cpp)
cadrelle_test(sysconfig_apt_configurator_test unit/sysconfig/apt_configurator_test.cpp)
cadrelle_test(sysconfig_configurator_base_test unit/sysconfig/configurator_base_test.cpp)
cadrelle_test(sysconfig_repository_processor_test unit/sysconfig/repository_processor_test.cpp)
cadrelle_test(sysconfig_yum_configurator_test unit/sysconfig/yum_configurator_test.cpp)
# An unsigned product repository on the yum road, through the executable on
# a stand-in CentOS with a stand-in yum.
cadrelle_script_test(yum_unsigned_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/yum_unsigned_test.sh)
