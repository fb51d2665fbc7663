# Dependency resolver: passes, choice, blacklist, reports.
cadrelle_test(resolver_test unit/resolver/resolver_test.cpp)
cadrelle_test(resolver_choice_test unit/resolver/resolver_choice_test.cpp)
cadrelle_test(resolver_blacklist_test unit/resolver/resolver_blacklist_test.cpp)
cadrelle_test(resolver_report_test unit/resolver/resolver_report_test.cpp)
cadrelle_test(resolver_trials_test unit/resolver/resolver_trials_test.cpp)
cadrelle_test(resolver_levels_test unit/resolver/resolver_levels_test.cpp)
cadrelle_test(resolver_indirect_test unit/resolver/resolver_indirect_test.cpp)
