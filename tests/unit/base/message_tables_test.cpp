// The English message tables: every key in its table, placeholders that fit
// the arguments the callers bind, byte-exact texts and the layout of the help.
#include <gtest/gtest.h>

#include <boost/format.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/base/MessageTables.h"
#include "common/base/Messages.h"
#include "common/base/md5.h"

namespace {

using Entries = std::map<std::string, std::string>;

// Turns one table into a map from key to text. The pairs carry their own end mark, an entry with a
// null key, so the walk needs no length; t.count is then held against the number of pairs walked.
// Iteration over the result is in key order, not table order, and a key that stood twice in one
// table would keep its later text, while n would still count both pairs.
Entries entries(const msgdata::Table& t) {
    Entries out;
    unsigned n = 0;
    for (const msgdata::Pair* p = t.pairs; p->key; ++p, ++n) out[p->key] = p->text;
    // The declared count leaves out the closing null entry, because n grows only after a pair with
    // a key has been stored. The check is an EXPECT and not an ASSERT, since the fatal form
    // returns without a value and so compiles only in functions that return void.
    EXPECT_EQ(n, t.count);
    return out;
}

// Gives the tests the first locale in the array, which has to be the English one. The check on its
// directory name sits here so that reordering the locales shows up as a wrong locale, and not just
// as a flood of wrong texts. The result refers to the array element itself, so addresses taken
// from its members stay usable after the call.
const msgdata::LocaleTables& english() {
    // The index is fixed, so English must stay at the front of the array. EXPECT_STREQ compares
    // the characters of the two C strings; a plain equality check would compare their addresses.
    const msgdata::LocaleTables& en = msgdata::locales[0];
    EXPECT_STREQ(en.dir, "en_US");
    return en;
}

// Merges the three English tables into one map for tests that look a key up without caring which
// table holds it. insert leaves an existing entry alone, so if a key stood in two tables the
// console text would win over the web text, and both over the error text. That no key does so is
// checked separately, by the test that records an owner for each key.
Entries all_english() {
    Entries out;
    // The loop runs over the addresses of the tables, not over copies. This is sound because
    // english() returns a reference to an array element, so each pointer outlives the call that
    // produced it. Each call also repeats the locale check, and a wrong first locale is therefore
    // reported several times.
    for (const msgdata::Table* t : {&english().console, &english().web, &english().errors})
        for (auto& e : entries(*t)) out.insert(e);
    return out;
}

// The keys that each English table must hold.
const std::vector<std::string> kErrorKeys = {
    "err_exec_cmd", "err_exec_pipefail", "err_exec_forkfail", "err_exec_execfail", "err_exec_signal",
    "err_exec_cmd_not_found", "err_exec_non_zero", "err_empty_output", "err_lock_get", "err_lock_locked",
    "err_lock_file", "err_lock_shutdown", "err_bad_semnum", "err_lock_failed", "err_unlock_failed",
    "err_lock_test", "err_chk_exclusive", "err_mkdir", "err_rmfile2", "err_copy1", "err_copy2", "err_copy3",
    "err_fileread1", "err_filewrite1", "err_fileread2", "err_filewrite2", "err_file_create", "err_bad_regexp",
    "err_bad_match_arg", "err_regexp_nomem", "err_spsepval", "err_noquote_closed", "err_non_digit",
    "err_user_lost", "err_show_pkglist", "err_not_float_number", "err_not_email", "err_not_domain",
    "err_not_hostname", "err_not_url", "err_passwds_missmatch", "err_no_inst_types", "err_undef_wmode",
    "err_rel_nocurrent", "err_prod_nocurrent", "err_no_command", "err_stopped_by_user", "err_examine_stopped",
    "err_custom_installation_in_non_interactive_mode", "err_not_root", "err_prod_ver_already_installed",
    "err_rcfile_open", "err_mirror_order", "err_unkn_option", "err_unkn_arg", "err_cmd_override",
    "err_bool_val", "err_rc_syntax", "err_rc_param", "err_rc_ignored", "err_rc_line", "err_rc_eqsign",
    "err_rc_value", "err_src_xmlblist", "err_ssl_strong_recomended", "err_retry_arg",
    "err_opt_show_options_wo_components", "err_opt_repatch_skip_patch_conflict",
    "err_opt_int_uninst_wo_rm_everything", "err_cmd_upgrade_no_smth", "err_cmd_upgrade_no_product",
    "err_cmd_upgrade_no_release", "err_opt_conflict", "err_opt_requires",
    "err_opt_list_requires_exact_release", "err_opt_version_requires_prod_id",
    "err_opt_no_rel_for_version_in_prod_id", "err_opt_no_rel_id", "err_opt_only_prod_id_selector",
    "err_opt_no_installed_prods", "err_opt_panel_only_requires_orvik", "err_opt_need_prod_id",
    "err_opt_unknown_command", "err_opt_parse_add", "err_opt_selector_no_match", "err_opt_selector_ambigous",
    "err_opt_selector_use_list", "err_opt_selector_multiple_prod_ids", "err_opt_selector_multiple_rel_ids",
    "err_opt_selector_multiple_versions", "err_opt_selector_rel_id_and_version", "err_opt_selector_only_one",
    "err_inf3_parse", "err_inf3_root", "err_inf3_nonprod", "err_inf3_noid", "err_prod_keypkg",
    "err_inf3_norel", "err_inf3_relid", "err_inf3_relname", "err_inf3_relver", "err_inf3_upgalw",
    "err_inf3_vndr", "err_inf3_osname", "err_inf3_osver", "err_inf3_osarch", "err_inf3_bcfg",
    "err_missing_attr", "err_inf_fname", "err_config_parse", "err_binf3_build", "err_binf3_comps",
    "err_binf3_compkey", "err_incompatible_products", "err_build_incomp", "err_rel_notsupp",
    "err_no_prod_rel_id_advice", "err_no_product_id", "err_no_release_id", "err_md5_pre",
    "err_bad_keypackages", "err_ext_catalog_collect_packages", "err_bad_component", "err_no_debpartver",
    "err_bad_pkgtag", "err_basepkg_noread", "err_cache_pkgvers", "err_cache_semicolon", "err_cache_shortline",
    "err_cache_multitag", "err_cache_descend", "err_cache_unexpend", "err_empty_version", "err_empty_comp",
    "err_rpm_read_config", "err_deb_info_brief", "err_rpm_info_brief", "err_rpm_info_full",
    "err_rpm_info_full_read", "err_rpm_info_full_read_done", "err_pkgread", "err_deps_nochance",
    "err_bad_deps", "err_deps_badpkg", "err_deps_resolve_build", "err_deps_install_build",
    "err_deps_conflict", "err_deps_deny_implicit_remove", "err_unkn_comp_status", "err_binf3_nocomps2",
    "err_comp_instalr", "err_comp_uninstall_not_supported", "err_comp_notavail", "err_comp_required",
    "err_comprem_required", "err_misheaders", "err_mispkg", "err_examine_launch_failed",
    "err_comps_not_found", "err_comps_not_found_in_prod", "err_comps_not_found_use_list", "err_param_invalid",
    "param_path_not_valid", "param_path_not_full", "param_path_not_directory",
    "param_path_contains_invalid_characters", "param_path_not_exists", "param_password_too_short",
    "param_password_too_long", "param_password_contains_invalid_characters",
    "param_password_validation_failed", "err_deb_info_apt_cache", "err_curl_init", "err_srcs_empty",
    "err_curl_setup", "err_pkg_dwnld", "err_misfile", "err_mk5check", "err_rel_notfound", "err_no_space2",
    "err_mirr_src", "err_build_notfound", "err_mirror_distfiles", "err_ungzip_repodata_primary",
    "err_repodata_badnumber", "err_ungzip_repodata_filelist", "err_repodata_sync", "err_repodata_sync2",
    "err_repodata_depname", "err_repodata_badcond", "err_syscache_open", "err_syscache_read", "err_no_cm",
    "err_open_missingdir", "err_prodpkg_read", "err_download_mkdir", "err_ext_catalog_feed_dwnld",
    "err_ext_catalog_feed_parse", "err_ext_catalog_feed_parse_item", "err_exec_dpkg_arch_register",
    "err_dpkg_arch_register", "err_aptget_update_exec", "err_deb_initobj", "err_yum_not_found",
    "err_yum_no_repos", "err_sysconf_init", "err_no_apt", "err_debinstall", "err_deb_inst_exec",
    "err_deb_options", "err_debconf_exec", "err_downgrade", "err_unkn_pkgtype", "err_prep_group",
    "err_pkginst_yum", "err_pkginst_yum_exec", "err_installation_stopped",
    "err_installation_stopped_apt_error", "err_prep_actions_failed", "err_post_actions_failed",
    "err_ext_package_install", "err_ext_package_remove", "err_self_upgrade_no_md5sum",
    "err_selfupg_avail_ver_too_low", "err_unable_to_satisfy_version", "err_self_upgrade_failed",
    "err_bad_subexpr", "err_bad_subexpr2", "err_regexp_nomem2", "err_bad_submatch", "err_badmatch",
    "err_vendor_define", "err_opsys_define", "err_define_osversion", "err_define_os_unameversion",
    "err_define_osarch", "err_options_write", "err_pkg_info_brief", "err_msi_info_brief", "err_sysrelease",
    "err_sysrelease2", "err_sysarch", "err_no_comps_selected", "err_srclist_restore", "err_srclist_backup",
    "err_inst_rpms_cmd", "err_inst_rpms_cmd_exec", "err_inst_msh", "err_inst_shpkg", "err_exec_shpkg",
    "err_rpmtrans_pipe", "err_rpmtrans_fork", "err_rpmtrans_noblock", "err_rpmtrans_read", "err_rpmtrans_sig",
    "err_rpmtrans_failed", "err_unkn_pkgsys", "err_date_get", "err_rel_notsuit", "err_rpmdb_open",
    "err_pkgopen", "err_pkgread_rpmts", "err_pkg_instadd", "err_rpmtrans_check", "err_rpmtrans_err",
    "err_bad_prodverfile", "err_rmfile1", "err_rmdir", "err_rename", "err_opendir", "err_zypper_not_found",
    "err_zypper_version_unsupported", "err_addrepo_zypper", "err_pkginst_zypper", "err_pkginst_zypper_exec",
    "err_knag_emptydta", "err_knag_error", "err_knag_emptysys", "err_knag_sendrq", "err_knag_recvans",
    "err_knag_parseans", "err_knag_badans", "err_knag_unknans", "err_std_fn_not_match_re",
    "err_no_pkg_local_src", "err_timezone_not_configured", "err_util_exec", "err_component_not_resolved",
    "param_password_policy_not_valid", "param_password_policy_too_short", "param_password_policy_too_long",
    "param_password_policy_too_simple",
};
// The prefix of a key doesn't tell its table here: this list also holds keys such as
// err_pkg_downgrade and err_no_pagers, which belong to the console and not to the errors, and one
// key with no prefix at all. That is why the prefix rule in the first test is applied just to keys
// outside these lists.
const std::vector<std::string> kConsoleKeys = {
    "Cadrelle", "usage_header", "usage_download", "usage_proxy", "usage_selectors", "usage_install",
    "usage_remove", "usage_upgrade", "usage_no_warn", "usage_list", "usage_automation", "usage_web",
    "usage_override", "usage_console", "usage_feedback", "usage_logging", "usage_help", "usage_obsolete",
    "usage_deprecated", "usage_end", "usage_commands", "usage_cmd_prefix", "usage_cmd_version",
    "usage_cmd_help", "usage_cmd_list_all", "usage_cmd_list", "usage_cmd_list_tail", "usage_cmd_install",
    "usage_cmd_install_tail", "usage_cmd_upgrade", "usage_cmd_upgrade_tail", "usage_cmd_update",
    "usage_cmd_update_tail", "usage_cmd_add", "usage_cmd_remove", "usage_cmd_add_remove_tail",
    "usage_selector", "usage_components", "usage_product", "usage_verbose", "usage_hdr_command_opts",
    "usage_hdr_general_opts", "usage_hdr_download_opts", "usage_hdr_proxy_opts", "usage_hdr_patch_opts",
    "usage_hdr_skip_opts", "usage_hdr_env_opts", "usage_opt_source", "usage_opt_target", "usage_opt_tries",
    "usage_opt_ext", "usage_opt_proxy_host", "usage_opt_proxy_port", "usage_opt_proxy_user",
    "usage_opt_proxy_pass", "usage_opt_repatch", "usage_opt_skip_patch", "usage_opt_skip_examine",
    "usage_opt_skip_gpg", "usage_opt_skip_cleanup", "usage_opt_no_self_upgrade", "usage_opt_help",
    "usage_opt_xml", "usage_opt_debug", "usage_opt_truncate_log", "usage_opt_separate_log", "usage_opt_email",
    "usage_opt_verbose", "usage_opt_completion", "usage_opt_override_os_name", "usage_opt_override_os_vendor",
    "usage_opt_override_os_version", "usage_opt_override_os_arch", "usage_opt_override_env",
    "usage_opt_list_presets", "usage_opt_list_components", "usage_opt_list_options", "usage_opt_dry_run",
    "usage_opt_install_preset", "usage_opt_install_with", "usage_opt_install_without",
    "usage_opt_install_components", "usage_opt_install_options", "usage_opt_addremove_components",
    "usage_opt_update_panel_only", "progress_stage_init", "progress_stage_prep", "progress_stage_resolv",
    "progress_stage_download", "install_start", "user_canceled", "download_file", "download_total_progress",
    "download_retry_progress", "download_completed", "download_done", "download_retry", "download_all_done",
    "mu_patching_file", "mu_executing", "mu_skipping_file", "mu_total_progress", "mu_all_done",
    "download_ext_catalog_feed", "process_install_patches", "process_patches_installed",
    "process_collecting_error_details", "dpkg_register_new_arch", "process_apt_get_update",
    "check_system_packages", "read_system_packages", "install_remove", "install_install_package",
    "install_ok", "checking_comps_status", "checking_deps", "installling_pkgs", "searching_need_pkgs",
    "installing_pkglist", "read_dir_pkglist", "read_dir_pkginfo", "examine_presetup", "examine_postsetup",
    "examine_perform", "examine_unpassed", "examine_post_results", "examine_skip_yesno", "status_not_locked",
    "status_locked_by_another", "status_daemon_launched", "status_busy", "error_sys_stable",
    "error_sys_unsure", "error_sys_broken", "error_rep_again", "error_supp_none", "error_supp_maybe",
    "error_supp_need", "need_also_message", "need_also_remove_message", "added_comps_by_deps",
    "removed_comps_by_deps", "err_dep_from_pkg_unresolved", "err_pkg_downgrade", "err_pkg_clash",
    "err_pkg_fileconfl", "err_pkg_depconfl", "pkg_select_reason", "pkg_select_depend", "deps_report_head",
    "deps_long_report", "question_continue", "wizard_current_settings", "wizard_no_item_num",
    "wizard_no_such_file", "yesno_retry", "message_press_enter", "wizard_legend_header",
    "wizard_legend_f_forward", "wizard_legend_b_back", "wizard_legend_q_quit",
    "wizard_legend_s_advanced_settings", "wizard_legend_a_select_all", "wizard_legend_d_deselect_all",
    "wizard_legend_f_forward_specify_params", "wizard_legend_f_forward_skip_params",
    "wizard_legend_u_specify_undefined_params", "wizard_legend_r_redefine_params_all",
    "wizard_legend_r_redefine_params_one", "wizard_legend_s_show_packages", "wizard_prompt_action",
    "wizard_prompt_action_retry", "wizard_prompt_action_or_number", "wizard_prompt_action_or_number_retry",
    "wizard_prompt_number", "wizard_prompt_number_retry", "hello_page_hdr", "hello_page_body",
    "source_product_source", "source_target_dir", "source_from_orvik", "source_from_network",
    "source_from_local", "proxy_no_proxy", "proxy_proxy_host", "proxy_no_auth", "proxy_auth",
    "settings_download_retries", "settings_page_hdr", "settings_page_body", "settings_page_cfg",
    "releases_page_hdr", "releases_page_body", "releases_no_avail", "releases_no_selected",
    "releases_upgrade_request1", "releases_upgrade_request2", "insttypes_page_hdr", "insttypes_page_hdr1",
    "insttypes_page_body", "components_page_hdr", "components_page_hdr1", "components_page_body1",
    "components_page_body2", "components_page_body3", "components_page_num_selected",
    "components_page_bottom_toggle_components", "components_page_bottom_toggle_groups",
    "components_toggle_also", "components_group_toggle_also", "components_install_also",
    "components_remove_also", "components_unmark_also", "components_install_remove_them",
    "components_atleast_one", "components_deny_implicit_remove", "components_group_deny_conflict",
    "components_group_deny_conflict_suggestion", "options_page_hdr", "options_page_body1",
    "options_page_body2", "options_page_body3", "options_page_body4", "options_page_body5",
    "packages_page_hdr", "packages_page_body_install", "packages_page_body_upgrade",
    "packages_page_body_remove", "err_no_pagers", "select_item_number", "retype_password",
    "ask_customer_feedback", "hostname_check_failed", "components_allready_installed",
    "question_show_settings", "err_send_mail", "warn_deprecated_option", "ignored_hostname_chk",
    "not_canceled_yet", "goto_webinterface_url", "webinterface_exit_by_timeout",
    "mirroring_mode_is_deprecated", "press_enter_to_exit", "confirm_reinstallation_of_old_patch",
    "warning_old_patch_is_not_reinstalled", "warning_old_patch_is_not_reinstalled_non_interactive",
    "releases_reporter_no_updates", "releases_reporter_list_empty", "packages_no_reqpackages",
    "comps_no_options", "err_read_prodsinfo", "err_set_proxyvar", "err_no_librpm", "err_apt_reference",
    "err_chk_md5", "new_build_avail", "warn_apt_cdrom_in_source", "upgrade_from_not_supported_versions",
    "os_win2003_not_supported", "os_win2008_not_supported_product_installed",
    "os_win2008_not_supported_product_not_installed", "install_again", "error_supp_contacts",
    "error_supp_contacts_form", "error_supp_contacts_email", "error_supp_contacts_phone",
    "process_clean_space", "process_done", "process_failed", "process_configure_zypper_sources",
    "process_restore_zypper_sources", "status_daemon_launch_error", "error_rep_none", "message_enter_url",
    "options_page_body6", "options_select_all_IPs", "install_install_port", "install_upgrade_port",
    "install_error", "err_port_mtime", "err_stat_file", "err_rm_tmpdir", "err_comp_version", "knagent_using",
    "err_knagent_connect_rsn", "err_knagent_connect", "knagent_ready", "no_base_jx", "std_tmpl_detected",
    "installing_using_jx", "knagent_succeed", "err_knagent_resp", "reading_node_jxlist",
    "err_read_node_jxlist", "reading_vps_jxlist", "jxlist_to_upgrade", "jxlist_to_install",
    "knagent_new_packages", "confirm_uninstallation", "confirm_uninstallation_title", "cancel_uninstallation",
};
// Here every key starts with web_, and none in the other two lists does. The first test relies on
// that split when it judges a key that is in none of the lists. A key added to this list also
// needs the pinned size of 137 raised.
const std::vector<std::string> kWebKeys = {
    "web_caption", "web_copyright", "web_intro1", "web_intro2", "web_language", "web_user_notice",
    "web_login", "web_password", "web_submit_user", "web_copyright_notice", "web_bad_login", "web_wait_note",
    "web_cadrelle_using", "web_terms_conditions", "web_selfupgrade_prepare", "web_selfupgrade_ready",
    "web_selfupgrade_autorefresh1", "web_selfupgrade_autorefresh2", "web_selfupgrade_autorefresh3",
    "web_short_intro", "web_short_or_intro", "web_summary_page", "web_preferences_page",
    "web_ins_upg_product", "web_ins_upg_product_rem", "web_update_components", "web_update_components_rem",
    "web_add_components", "web_add_components_rem", "web_add_remove_components",
    "web_add_remove_components_rem", "web_products_summary", "web_product_upgrade_avail",
    "web_product_update_avail", "web_product_not_installed", "web_prodversion_details", "web_product_details",
    "web_product_version", "web_releases_no_avail", "web_warn_server", "web_try_reconnect",
    "web_warn_server_or", "web_check_settings", "web_warn_server_end", "web_product_source",
    "web_download_from", "web_official_server", "web_mirror_server", "web_local_media",
    "web_storage_directory", "web_mirror_url", "web_local_path", "web_proxy_using", "web_proxy_address",
    "web_proxy_auth", "web_installer_settings", "web_interface_language", "web_save_preferences",
    "web_discard_changes", "web_required_preferences", "web_bad_fields_values", "web_field_locked_by_vendor",
    "web_enable_source_edit_hint", "web_source_change_hint", "web_select_products",
    "web_select_installation_types", "web_preview_components", "web_install_version", "web_installation_type",
    "web_upgrade_to", "web_continue", "web_back", "web_confirm_continue_upgrade",
    "web_confirm_continue_setup_ignore_issues", "web_select_checkbox_to_continue", "web_cancel_installation",
    "web_cancel_upgrade", "web_products_allready_installed", "web_products_installed_success",
    "web_bestwith_intro", "web_bestwith_outtro", "web_works_better", "web_instead_of",
    "web_iup_cancel_confirm", "web_customer_feedback", "web_confirm_reinstallation_of_old_patch",
    "web_components_intro", "web_components_add", "web_components_update", "web_show_only_installed",
    "web_add_components_intro", "web_update_components_intro", "web_components_deps_intro1",
    "web_components_deps_outtro", "web_components_deps_remove_intro1", "web_components_deps_remove_outtro",
    "web_components_deps_denied_remove_intro", "web_components_deps_denied_remove_outro",
    "web_components_deps_conflict_intro", "web_components_deps_conflict_outro", "web_cancel_modifying",
    "web_cancel_updating", "web_install_product_legend1", "web_install_product_legend2",
    "web_install_product_legend3", "web_install_product_legend4", "web_ac_cancel_confirm",
    "web_uc_cancel_confirm", "web_components_to_be_installed", "web_components_to_be_removed",
    "web_components_dropdown_leave_installed", "web_components_dropdown_delete",
    "web_components_dropdown_do_not_install", "web_components_dropdown_to_install",
    "web_components_uninstall_not_supported", "web_components_group_hint_selected", "web_components_params",
    "web_params_note", "web_install_cancel_confirm", "web_progress_waiting", "web_inprogress",
    "web_progress_caption", "web_operations_log", "web_progress_inactivity", "web_err_pl_responce_no_root",
    "web_err_pl_responce_wrong_root", "web_err_pl_responce_no_status", "web_err_pl_responce_no_prodname",
    "web_components_all_select", "web_components_all_deselect", "web_global_params", "web_bad_param_values",
    "web_err_pl_responce", "web_err_pl_responce_no_products", "web_err_pl_responce_no_prodid",
    "web_downgrade_warning_for_orvik_10_line1", "web_downgrade_warning_for_orvik_10_line2",
};

// How many arguments the callers bind to each text that takes any; every
// other text is shown or appended as it stands and must format with none.
const std::map<std::string, int> kArgs = {
    // console error texts
    {"err_exec_cmd", 1}, {"err_exec_cmd_not_found", 1}, {"err_exec_non_zero", 2}, {"err_empty_output", 1},
    {"err_lock_file", 2}, {"err_lock_shutdown", 1}, {"err_lock_failed", 2}, {"err_unlock_failed", 2},
    {"err_lock_test", 2}, {"err_mkdir", 2}, {"err_rmfile2", 2}, {"err_copy1", 1}, {"err_copy2", 2},
    {"err_copy3", 2}, {"err_fileread1", 2}, {"err_filewrite1", 2}, {"err_fileread2", 2},
    {"err_filewrite2", 2}, {"err_file_create", 1}, {"err_bad_regexp", 2}, {"err_spsepval", 1},
    {"err_rel_nocurrent", 1}, {"err_prod_nocurrent", 1}, {"err_prod_ver_already_installed", 2},
    {"err_rcfile_open", 1}, {"err_cmd_override", 2}, {"err_bool_val", 2}, {"err_rc_line", 1},
    {"err_rc_eqsign", 1}, {"err_rc_value", 1}, {"err_retry_arg", 1}, {"err_opt_conflict", 2},
    {"err_opt_requires", 2}, {"err_opt_version_requires_prod_id", 1},
    {"err_opt_no_rel_for_version_in_prod_id", 2}, {"err_opt_no_rel_id", 1},
    {"err_opt_only_prod_id_selector", 1}, {"err_opt_panel_only_requires_orvik", 2},
    {"err_opt_need_prod_id", 1}, {"err_opt_unknown_command", 1}, {"err_opt_parse_add", 1},
    {"err_opt_selector_no_match", 1}, {"err_opt_selector_ambigous", 1},
    {"err_opt_selector_multiple_prod_ids", 1}, {"err_opt_selector_multiple_rel_ids", 1},
    {"err_opt_selector_multiple_versions", 1}, {"err_opt_selector_rel_id_and_version", 2},
    {"err_inf3_parse", 2}, {"err_inf3_root", 1}, {"err_inf3_nonprod", 1}, {"err_inf3_noid", 1},
    {"err_prod_keypkg", 1}, {"err_inf3_norel", 1}, {"err_inf3_relid", 2}, {"err_inf3_relname", 2},
    {"err_inf3_relver", 2}, {"err_inf3_upgalw", 2}, {"err_inf3_vndr", 2}, {"err_inf3_osname", 2},
    {"err_inf3_osver", 2}, {"err_inf3_osarch", 2}, {"err_inf3_bcfg", 2}, {"err_missing_attr", 1},
    {"err_config_parse", 2}, {"err_binf3_build", 1}, {"err_binf3_comps", 1}, {"err_binf3_compkey", 1},
    {"err_incompatible_products", 2}, {"err_no_product_id", 1}, {"err_no_release_id", 2}, {"err_md5_pre", 1},
    {"err_bad_keypackages", 1}, {"err_ext_catalog_collect_packages", 1}, {"err_empty_comp", 1},
    {"err_pkgread", 1}, {"err_deps_badpkg", 1}, {"err_deps_resolve_build", 1}, {"err_deps_install_build", 2},
    {"err_comp_instalr", 1}, {"err_comp_uninstall_not_supported", 1}, {"err_comp_notavail", 1},
    {"err_comp_required", 1}, {"err_comprem_required", 1}, {"err_misheaders", 2}, {"err_mispkg", 1},
    {"err_examine_launch_failed", 1}, {"err_comps_not_found", 1}, {"err_comps_not_found_in_prod", 2},
    {"err_param_invalid", 2}, {"param_password_too_short", 1}, {"param_password_too_long", 1},
    {"err_deb_info_apt_cache", 1}, {"err_pkg_dwnld", 2}, {"err_misfile", 1}, {"err_mk5check", 1},
    {"err_ungzip_repodata_primary", 1}, {"err_repodata_badnumber", 2}, {"err_ungzip_repodata_filelist", 1},
    {"err_repodata_sync", 2}, {"err_repodata_sync2", 2}, {"err_repodata_depname", 1},
    {"err_repodata_badcond", 2}, {"err_syscache_open", 1}, {"err_syscache_read", 1},
    {"err_open_missingdir", 1}, {"err_download_mkdir", 1}, {"err_ext_catalog_feed_dwnld", 2},
    {"err_ext_catalog_feed_parse", 1}, {"err_ext_catalog_feed_parse_item", 1},
    {"err_exec_dpkg_arch_register", 1}, {"err_dpkg_arch_register", 2}, {"err_downgrade", 1},
    {"err_ext_package_install", 3}, {"err_ext_package_remove", 3}, {"err_selfupg_avail_ver_too_low", 1},
    {"err_unable_to_satisfy_version", 1},
    // checked by the fetcher: a catalog path that leaves the source directory
    {"err_unsafe_path", 1},
    // console error texts that no code formats yet: their placeholders are
    // fixed here so that a caller added later binds as many
    {"err_badmatch", 1}, {"err_options_write", 1}, {"err_sysrelease", 1}, {"err_sysrelease2", 1},
    {"err_inst_msh", 1}, {"err_inst_shpkg", 1}, {"err_exec_shpkg", 1}, {"err_pkgopen", 1},
    {"err_pkgread_rpmts", 1}, {"err_pkg_instadd", 1}, {"err_bad_prodverfile", 1}, {"err_rmfile1", 1},
    {"err_rmdir", 2}, {"err_rename", 3}, {"err_opendir", 2}, {"err_std_fn_not_match_re", 1},
    {"err_no_pkg_local_src", 1}, {"err_util_exec", 1}, {"err_component_not_resolved", 1},
    // usage, wizard and console texts
    {"download_total_progress", 2}, {"download_retry_progress", 2}, {"download_retry", 2},
    {"mu_total_progress", 2}, {"dpkg_register_new_arch", 1}, {"read_dir_pkginfo", 1},
    {"err_dep_from_pkg_unresolved", 2}, {"err_pkg_downgrade", 3}, {"err_pkg_clash", 2},
    {"err_pkg_fileconfl", 1}, {"err_pkg_depconfl", 2}, {"pkg_select_reason", 1}, {"pkg_select_depend", 2},
    {"deps_long_report", 1}, {"releases_no_avail", 1}, {"insttypes_page_hdr1", 1},
    {"components_page_body2", 1}, {"components_page_num_selected", 2}, {"options_page_body2", 1},
    {"options_page_body5", 1}, {"packages_page_body_install", 1}, {"packages_page_body_upgrade", 1},
    {"packages_page_body_remove", 1}, {"warn_deprecated_option", 1}, {"ignored_hostname_chk", 1},
    {"goto_webinterface_url", 1}, {"warning_old_patch_is_not_reinstalled_non_interactive", 1},
    {"upgrade_from_not_supported_versions", 3},
    // usage, wizard and console texts that no code formats yet
    {"install_install_port", 1}, {"install_upgrade_port", 1}, {"err_port_mtime", 1}, {"err_stat_file", 1},
    {"err_rm_tmpdir", 1}, {"err_knagent_connect_rsn", 1}, {"err_read_node_jxlist", 1},
    // web texts
    {"web_releases_no_avail", 1},
};

// The command help texts take the three sample values (product ID, release
// version, release ID) whether or not they use each of them.
const std::set<std::string> kSampleTexts = {
    "usage_cmd_list_tail", "usage_cmd_install_tail", "usage_cmd_upgrade_tail",
    "usage_cmd_update_tail", "usage_selector", "usage_product"};

// Fills a text with n marked arguments, <arg1>, <arg2> and so on, and returns the result. With n =
// 2, a text "%s: %s" becomes "<arg1>: <arg2>", so a caller can see in the output which argument
// landed where. Too many arguments throw at the % operator, too few at str(), and a malformed
// placeholder throws already in the constructor, so callers wrap the whole call in their
// expectation.
std::string format_with(const std::string& text, int n) {
    boost::format f(text);  // default exceptions: any count mismatch throws
    for (int i = 1; i <= n; ++i) f % ("<arg" + std::to_string(i) + ">");
    return f.str();
}

// Fills a help text with the three sample values. A text may use fewer of them: usage_product
// names just %1%, so the second and third value are surplus and have to be tolerated. The opposite
// case is still an error; a text that named %4% would throw too_few_args at str().
std::string sample_format(const std::string& text) {
    boost::format f(text);
    // all_error_bits has the too_many_args bit set, so the exclusive or clears exactly that one
    // and leaves the others on. The mask takes effect after the text has been parsed, which means
    // a malformed placeholder still throws in the constructor line above.
    f.exceptions(boost::io::all_error_bits ^ boost::io::too_many_args_bit);
    // The order of the values is what the numbers in the texts refer to: %1% is the product ID,
    // %2% the version and %3% the release ID. Swapping two of them would still format without an
    // error, but the texts compared in the joining test would no longer match.
    f % "orvik" % "21.4.7" % "ORVIK_21_4_7";
    return f.str();
}

}  // namespace

// Works in three steps: the lists are checked against themselves, then each list against its
// table, and last the keys that the tables hold beyond the lists. The lists are a lower bound and
// not the full content, so a new key in a table passes without being listed if its prefix fits.
TEST(MessageTables, EveryListedKeyStandsInItsTableAndNoKeyInTwo) {
    // The sizes are written out so that a key dropped from a list by mistake fails here. Without
    // them a shorter list would simply check less and still pass. Adding a key to a list means
    // raising its number both here and in the sum below.
    EXPECT_EQ(kErrorKeys.size(), 292u);
    EXPECT_EQ(kConsoleKeys.size(), 301u);
    EXPECT_EQ(kWebKeys.size(), 137u);
    // A set drops repeats, so its size reaches the sum of 730 just when no key is repeated within
    // a list or shared between two lists. The set is used again at the end of the test to tell
    // listed keys from added ones.
    std::set<std::string> listed;
    for (auto* l : {&kErrorKeys, &kConsoleKeys, &kWebKeys}) listed.insert(l->begin(), l->end());
    EXPECT_EQ(listed.size(), 292u + 301u + 137u);

    // Ties each list to the table it describes. The name is more than text for failure messages:
    // it is stored as the owner of a key, and the prefix rules below compare it with "web" and
    // "errors", so renaming one here without changing them would turn those rules wrong.
    struct {
        const std::vector<std::string>* keys;
        const msgdata::Table* table;
        const char* name;
    } tables[] = {{&kErrorKeys, &english().errors, "errors"},
                  {&kConsoleKeys, &english().console, "console"},
                  {&kWebKeys, &english().web, "web"}};
    // Maps each key found in any of the tables to the name of the table where it was met first. It
    // is filled from the tables and not from the lists, so it also catches a clash between keys
    // that nobody listed.
    std::map<std::string, std::string> owner;
    for (auto& t : tables) {
        Entries e = entries(*t.table);
        // The map holds a key at most once, so count is 0 or 1 and this tests presence alone.
        for (auto& k : *t.keys) EXPECT_EQ(e.count(k), 1u) << k << " is missing from the " << t.name << " table";
        for (auto& kv : e) {
            // emplace doesn't overwrite. If the key is already there, ins.second is false and
            // ins.first points to the earlier entry, which is how the message can name both
            // tables.
            auto ins = owner.emplace(kv.first, t.name);
            EXPECT_TRUE(ins.second) << kv.first << " stands in the " << ins.first->second << " and the "
                                    << t.name << " table";
            // An empty text would pass the formatting test with no arguments and print nothing at
            // run time, so it is refused here.
            EXPECT_FALSE(kv.second.empty()) << kv.first;
        }
    }
    // Keys added beyond the lists keep the prefixes of their table.
    for (auto& kv : owner) {
        // Listed keys are skipped because some of them break the prefix rule on purpose, such as
        // the err_ keys in the console table. An added key like err_unsafe_path, which has an
        // argument count but stands in no list, goes on to the checks below.
        if (listed.count(kv.first)) continue;
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix that doesn't scan the rest of the key.
        const bool web_prefix = kv.first.rfind("web_", 0) == 0;
        const bool error_prefix = kv.first.rfind("err_", 0) == 0 || kv.first.rfind("param_", 0) == 0;
        // The comparison works in both directions: a web_ key outside the web table fails, and so
        // does a key without that prefix inside it.
        EXPECT_EQ(web_prefix, kv.second == "web") << kv.first << " in the " << kv.second << " table";
        // This rule goes one way only. An added key in the error table must begin with err_ or
        // param_, but an err_ key may also be added to the console table, as the console list
        // already holds such keys.
        if (kv.second == "errors") {
            EXPECT_TRUE(error_prefix) << kv.first;
        }
    }
}

// Treats each text in one of two ways. The few sample texts may hold just the numbered
// placeholders %1% to %3%; all the others may hold just %s, and must format with exactly the
// number of arguments given in kArgs, or with none if they have no entry there. A text that gains
// or loses a placeholder therefore fails until its entry and its callers agree again.
TEST(MessageTables, EveryTextFormatsWithTheArgumentsItsCallersBind) {
    Entries all = all_english();
    // The main loop goes over the tables and would never notice an entry of kArgs or kSampleTexts
    // that matches no key. A misspelt or removed key is reported here.
    for (auto& a : kArgs) EXPECT_EQ(all.count(a.first), 1u) << "argument count for an unknown key " << a.first;
    for (auto& k : kSampleTexts) EXPECT_EQ(all.count(k), 1u) << k;
    int numbered = 0;
    for (auto& kv : all) {
        const std::string& key = kv.first;
        const std::string& text = kv.second;
        if (kSampleTexts.count(key)) {
            // numbered placeholders only, each one of the three sample values
            for (auto p = text.find('%'); p != std::string::npos; p = text.find('%', p + 3)) {
                // The next check reads the two characters after the percent sign, so the test
                // stops here if the text ends too early. The step of 3 in the loop passes over a
                // whole placeholder: with "%1%" at position 10 the search resumes at 13, and the
                // closing percent sign isn't taken for the start of another one.
                ASSERT_LT(p + 2, text.size()) << key;
                // One digit from 1 to 3 and a closing percent sign are required, so a plain %s or
                // a number without a sample value behind it is reported by key before the text is
                // formatted.
                EXPECT_TRUE(text[p + 1] >= '1' && text[p + 1] <= '3' && text[p + 2] == '%') << key;
            }
            EXPECT_NO_THROW(sample_format(text)) << key;
            ++numbered;
            // These texts must not reach the scan below, which accepts no placeholder but %s and
            // would reject every %1%.
            continue;
        }
        // Since each percent sign has to be followed by s, a doubled sign for a literal percent is
        // refused as well, and so are widths or positions such as %5s. The size test comes first
        // and keeps a percent sign at the very end from being read past. The search can resume one
        // character on, as the s itself is no percent sign.
        for (auto p = text.find('%'); p != std::string::npos; p = text.find('%', p + 1))
            EXPECT_TRUE(p + 1 < text.size() && text[p + 1] == 's') << key << ": a percent sign that is no %s";
        auto it = kArgs.find(key);
        // A key without an entry counts as taking no argument. If such a text holds a %s after
        // all, format_with throws too_few_args, so a new text with a placeholder can't go in
        // without an entry in kArgs.
        const int n = it == kArgs.end() ? 0 : it->second;
        // Declared ahead of the expectation because the macro wraps its statement in a block of
        // its own. If formatting throws, out stays empty, and for n above 0 the search for the
        // arguments below fails too, which adds messages about the same key.
        std::string out;
        EXPECT_NO_THROW(out = format_with(text, n)) << key << " with " << n << " argument(s)";
        // Looks for each marked argument in the result, to confirm that it was really printed and
        // not just accepted.
        for (int i = 1; i <= n; ++i)
            EXPECT_NE(out.find("<arg" + std::to_string(i) + ">"), std::string::npos) << key;
    }
    // Shows that the branch for sample texts ran for all six keys of the set. The number has to
    // change together with kSampleTexts.
    EXPECT_EQ(numbered, 6);
    // 35 console texts take %s arguments; of the web texts only one does.
    auto with_s = [](const msgdata::Table& t) {
        // Counts texts and not placeholders: the comparison yields 0 or 1, so a text with two %s
        // still adds one.
        int n = 0;
        for (auto& kv : entries(t)) n += kv.second.find("%s") != std::string::npos;
        return n;
    };
    // The number agrees with the console part of kArgs: 28 texts that callers format and 7 that no
    // code formats yet. A new console text with an argument needs an entry there and a higher
    // number here. The sample texts don't count, as their placeholders are numbered.
    EXPECT_EQ(with_s(english().console), 35);
    EXPECT_EQ(with_s(english().web), 1);
}

// Checks the checker: the test over all texts means something only if format_with really throws
// when the count is off. One text with two placeholders is tried with the right count, one less
// and one more.
TEST(MessageTables, AWrongArgumentCountIsRefused) {
    Entries all = all_english();
    // The reference points into the map above, so that map has to live until the last use of the
    // text. at() throws if the key is gone, which fails the test at once instead of checking an
    // empty text.
    const std::string& text = all.at("err_exec_non_zero");  // command name and exit status
    EXPECT_NO_THROW(format_with(text, 2));
    // With one argument the error comes from str(), which finds the second placeholder unfilled.
    // With three it comes from feeding the last one, before any text is built. The two exception
    // types differ, so each expectation also shows that the failure is of the right kind.
    EXPECT_THROW(format_with(text, 1), boost::io::too_few_args);
    EXPECT_THROW(format_with(text, 3), boost::io::too_many_args);
    // The client-side template fields of the web texts are no placeholders.
    EXPECT_EQ(format_with(all.at("web_components_group_hint_selected"), 0), "(#{selected} of #{total} selected)");
}

// Base for the tests that read texts through Messages instead of from the tables. They therefore
// cover the lookup as well as the stored bytes, and they need English to be the current locale
// before they start.
class EnglishCatalog : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so no test depends on the locale that an earlier one
    // left behind. The locale is set through a temporary object, while the tests create their own
    // Messages afterwards; the setting helps them only because it isn't tied to that one object.
    void SetUp() override { Messages().setLocale("en_US"); }
};

// Compares chosen texts in full, where the other tests look at placeholders or layout. Blanks at
// the start and end count as much as the words: callers append one text to another, and a lost
// blank would run two sentences together.
TEST_F(EnglishCatalog, QuotedTextsAreByteExact) {
    // Each pair is a key and its full expected text. Line feeds are written as \n, but the two
    // cancel questions of the web part are written with \\n: there the stored text holds a
    // backslash and the letter n, not a line feed. HTML entities and tags are likewise expected as
    // they are stored, and placeholders appear unfilled because nothing is formatted here.
    const std::pair<const char*, const char*> cases[] = {
        // console error texts
        {"err_exec_cmd", " Full command was: %s"},
        {"err_lock_get", "Failed to lock the file &lt;file name&gt; due to system error."},
        {"err_bad_semnum", "An error occurred during attempt to lock a file. Error in Lock, line .."},
        {"err_spsepval", "There is a syntax error in the line '%s':\nyou should separate the values with white spaces."},
        {"err_stopped_by_user", "The installation was stopped by a user's request. "},
        {"err_examine_stopped", "\n Resolve all found issues and run Orvik Installer again."},
        {"err_custom_installation_in_non_interactive_mode",
         "--installation-type Custom isn't allowed in non interacrive mode. To perform custom installation use "
         "--install-component option."},
        {"err_rc_param", "WARNING: Unknown parameter in Orvik Installer's configuration file: "},
        {"err_rc_eqsign", "'%s'.\nThe equal sign (=) is missing.\nAll lines should be in the format "
                          "'parameter_name=parameter_value'."},
        {"err_ssl_strong_recomended",
         "Warning: We recommend that you connect to the Web-based installation\n"
         "wizard over a secure connection so as to prevent your administrative\n"
         "password from being intercepted by a third party. To do this, issue\n"
         "the command installer_file_name --web-interface --ssl-cert\n"
         "/root/my_server_cert.pem, where /root/my_server_cert.pem is the path\n"
         "to the SSL certificate file that you will use for securing connections\n"
         "to Orvik. This should be either a valid SSL certificate\n"
         "purchased from a certificate authority, or a self-signed SSL certificate.\n"
         "If you understand the security risks and do not want to use a secure\n"
         "connection, issue the command installer_file_name --web-interface --without-ssl.\n"},
        {"err_opt_selector_ambigous", "Selector '%s' is ambiguous. "},
        {"err_inf3_osarch", "The 'os_arch' build attribute was not found in file %s at %s"},
        {"err_deps_install_build", "The dependency for \"%s\" required\n by the \"%s\" package could not be resolved."},
        {"err_comp_required", "Unable to exclude the component %s:\nit is required component."},
        {"param_password_too_short",
         "The specified password is too short. The password should be at least %s characters long."},
        {"err_repodata_badnumber", "Invalid number format in the file %s,  %s."},
        {"err_no_space2", "File could not be downloaded, probably due to insufficient amount of free disk space.\n"},
        {"err_exec_dpkg_arch_register", "Could not execute command `/usr/bin/dpkg --add-architecture %s`"},
        {"err_installation_stopped_apt_error", "The apg-get failed with the following message:"},
        {"err_self_upgrade_failed", "Unable to obtain the required version of Orvik Installer: "},
        // usage, wizard and console texts
        {"Cadrelle", "Orvik Installer"},
        {"usage_header", "Usage: installer [OPTIONS]\n\n"
                         "Run the Orvik Installer without options to start it as an interactive wizard.\n\n"},
        {"usage_end", "See 'installer help' for information on a command-based interface.\n"},
        {"usage_commands",
         "Usage: installer COMMAND [OPTIONS]\n"
         "\n"
         "Install, update, or upgrade Orvik.\n"
         "If no command is specified, Orvik Installer will start in interactive mode.\n"
         "\n"
         "Commands:\n"
         "    list      Show available products, releases, components, or presets\n"
         "    list-all  Show all products and releases\n"
         "    install   Install a product\n"
         "    update    Update an installed product\n"
         "    add       Add components to an installed product\n"
         "    remove    Remove components from an installed product\n"
         "    upgrade   Upgrade an installed product\n"
         "    version   Show Orvik Installer version information\n"
         "    help      Show help for a specified command or list all commands\n"
         "\n"
         "See 'installer help COMMAND' for more information on a specific command.\n"
         "See 'installer --help-options' for extended option-based interface.\n"},
        {"usage_selector",
         "Each SELECTOR is one of the following:\n  product ID,       e.g. '%1%'\n  release tier,     e.g. 'stable' "
         "or 'all' for no tier filter\n  release version,  e.g. '%2%'\n  release ID,       e.g. '%3%'\n\nUse the "
         "'list' command to check which selectors are valid.\n"},
        {"usage_cmd_prefix", "Usage: installer "},
        {"usage_opt_dry_run", "Do not actually perform the operation. Instead show packages that will be installed, "
                              "updated, or removed, marked with [I], [U], and [R] respectively"},
        {"download_retry_progress", " (retry %s of %s)"},
        {"mu_executing", "Executing     "},
        {"need_also_message",
         "The components you selected will require installation of packages from the following components: \n"},
        {"err_pkg_downgrade",
         "Unable to downgrade the '%s' package to version %s:\n  version %s is currently installed."},
        {"pkg_select_depend", "    \"%s\" from \"%s\""},
        {"releases_no_avail", "Installation will not continue because your operating system\n\"%s\" is not "
                              "supported.\n\nRefer to Orvik release notes for the complete list\nof supported "
                              "operating systems.\n"},
        {"ask_customer_feedback", "Would you like to help Orvik make better products by sending information \n"
                                  "about issues occurred, including installation and upgrade issues?"},
        {"proxy_proxy_host", " Use proxy at (host:port) "},
        {"webinterface_exit_by_timeout", " Orvik Installer was closed because of a long period of inactivity."},
        {"components_allready_installed", "You already have the latest version of product(s) and all the "
                                          "selected components\ninstalled. Installation will not continue."},
        {"settings_page_body",
         "These settings (the location of product distribution packages, the storage for\n"
         "downloaded files, proxy settings, download settings) can be specified either\n"
         "via command line arguments or configuration file.\n"
         "\n"
         " Command line               | Configuration file         | Summary\n"
         " ---------------------------+----------------------------+---------------------\n"
         " --source <URL or path>     | SOURCE = <URL or path>     | installation source\n"
         " --target <dir>             | TARGET = <dir>             | downloads directory\n"
         " --proxy-host <host>        | PROXY_HOST = <host>        | proxy domain or IP\n"
         " --proxy-port <port>        | PROXY_PORT = <port>        | proxy port number\n"
         " --proxy-user <user>        | PROXY_USER = <user>        | proxy user\n"
         " --proxy-password <pass>    | PROXY_PASSWORD = <pass>    | proxy user password\n"
         " --download-retry-count <N> | DOWNLOAD_RETRY_COUNT = <N> | max download retries\n"
         "\n"
         "To change these settings you will need to quit the installer and start it\n"
         "with the new settings. For details on the command line options, run the\n"
         "installer with the '--help-options' option.\n"},
        // web texts
        {"web_iup_cancel_confirm", "Product installation was not finished.\\nCancel anyway?"},
        {"web_ac_cancel_confirm", "The addition or removal of components was not finished.\\nCancel anyway?"},
        {"web_releases_no_avail",
         "There are no products for your operating system<br>( %s ) available<br> from the selected source.<br><br>"
         "You can try <a href=\"preferences.html\">using another source</a>.<br>"},
        {"web_components_group_hint_selected", "(#{selected} of #{total} selected)"},
        {"web_works_better", " works better with "},
        {"web_instead_of", "You have selected: "},
        {"web_required_preferences", " - required fields"},
        {"web_local_path", "Absolute path to the .inf3 file "},
        {"web_selfupgrade_autorefresh1",
         "This page will automatically refresh in a while.<br>If you experience any difficulties, follow this "},
        {"web_warn_server_or", ", or"},
    };
    Messages m;
    // The expected side is a C string, so it is compared up to its closing null character, and a
    // stored text with one more blank or line feed at its end is unequal. The key is added to the
    // message because many texts look alike.
    for (auto& c : cases) EXPECT_EQ(m.getMessage(c.first), c.second) << c.first;
}

// The wizard's three parameter texts keep the program's own wording byte for
// byte; they are pinned by their MD5 digests and by the part that says what
// the page is about.
TEST_F(EnglishCatalog, WizardParameterTextsKeepTheirWording) {
    // A digest tells that some byte changed but not which one, so each case also has a readable
    // beginning. If a wording is changed on purpose, the digest must be computed anew over the raw
    // text, with its %s unfilled and without a closing null character.
    const struct {
        const char* key;
        const char* start;
        const char* md5;
    } cases[] = {
        {"wizard_legend_f_forward_skip_params", "(F) Go forward and skip parameters ", "ed1fda4cca2f370b41fa573f7bb58330"},
        {"options_page_hdr", "Components Parameters ", "a5046d2d542662c0f3ce6e563afe458c"},
        {"options_page_body2", "Parameters for %s components require ", "a293711dd7c1bbc544ef81bc387f5395"},
    };
    Messages m;
    for (const auto& c : cases) {
        const std::string& text = m.getMessage(c.key);
        // True only if the text begins with the given words. It goes first so that a key that
        // brings up the wrong text is recognised as such, and not just as a digest that doesn't
        // match.
        EXPECT_EQ(text.rfind(c.start, 0), 0u) << c.key << ": " << text;
        // Sized for the largest digest that the library can produce, so EVP_Digest can't write
        // past it. MD5 fills the first 16 bytes, which become the 32 hexadecimal digits compared
        // below.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        // EVP_Digest returns 1 on success. The check is fatal because after a failure the buffer
        // has no defined content, and turning it into digits would compare garbage. The null last
        // argument selects the default implementation.
        ASSERT_EQ(EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr), 1);
        // md5ToHex is given no length, so it has to rely on the 16 bytes of an MD5 digest. The
        // expected digits are in lower case, and the comparison is sensitive to that.
        EXPECT_EQ(md5ToHex(digest), c.md5) << c.key << ": " << text;
    }
}

// Puts texts together in the ways that matter to a reader of the output: sample values, numbers
// and names filled in, sentences appended, and a name set between two halves. A blank or line feed
// that is missing at a seam shows up here in the finished sentence.
TEST_F(EnglishCatalog, TextsJoinAndFormatAsTheirCallersUseThem) {
    Messages m;
    // Keeps the default exceptions, unlike sample_format, so a text that takes another number of
    // arguments than the line feeds it throws and fails the test.
    auto fmt = [](const std::string& t) { return boost::format(t); };
    // This text uses all three sample values, the version more than once. A value may be repeated
    // freely because numbered placeholders refer to it by position.
    EXPECT_EQ(sample_format(m.getMessage("usage_cmd_upgrade_tail")),
              "Examples:\n"
              "  Upgrade to Orvik 21.4.7 (selected by product ID and version):\n"
              "    upgrade orvik 21.4.7\n"
              "  Upgrade to Orvik 21.4.7 (selected by release ID):\n"
              "    upgrade ORVIK_21_4_7\n"
              "  Upgrade to the latest available stable Orvik release:\n"
              "    upgrade orvik stable\n");
    // This text uses just the product ID. It would throw too_many_args without the relaxed setting
    // in sample_format, as three values are fed in.
    EXPECT_EQ(sample_format(m.getMessage("usage_product")),
              "PRODUCT is a product ID selector, e.g. 'orvik'.\n"
              "Use the 'list' command to check which product IDs are valid.\n");
    // Numbers can be passed directly to %s, as boost::format writes its arguments through a
    // stream.
    EXPECT_EQ((fmt(m.getMessage("components_page_num_selected")) % 3 % 10).str(), "3 of 10 components selected");
    // The leading dashes and the quotes belong to the text, so a caller passes the bare option
    // names; passing "--preset" would print four dashes.
    EXPECT_EQ((fmt(m.getMessage("err_opt_conflict")) % "preset" % "components").str(),
              "Options '--preset' and '--components' cannot be specified together");
    // Here just the second part is formatted and then appended. The blank between the two
    // sentences is the first character of err_exec_cmd, which is why that text has to keep it.
    EXPECT_EQ(m.getMessage("err_exec_pipefail") + (fmt(m.getMessage("err_exec_cmd")) % "ls -l").str(),
              "Could not create pipes for internal communication between processes. Full command was: ls -l");
    // Here the texts are joined first and formatted afterwards as one. That works because the
    // second part takes no argument; a %s added to it would raise the count for the joined text
    // and make this call throw.
    EXPECT_EQ((fmt(m.getMessage("err_opt_selector_no_match") + m.getMessage("err_opt_selector_use_list")) % "foo")
                  .str(),
              "Selector 'foo' does not match any product ID, release ID, release tier, or release version. "
              "Use either 'list' or 'list-all' command to list known entities.");
    // The same joining with two arguments, the product first and the list of components second.
    // The list is one argument that was already put together, not one argument for each component.
    EXPECT_EQ((fmt(m.getMessage("err_comps_not_found_in_prod") + m.getMessage("err_comps_not_found_use_list")) %
               "orvik" % "a, b")
                  .str(),
              "The following component(s) were not found in the product 'orvik': a, b. "
              "Use the 'list' command to check the names of available components.");
    // The name is set between two texts that hold no placeholder, so this is plain concatenation.
    // The blank before the name and the one after it must come from the ends of the two texts.
    EXPECT_EQ(m.getMessage("releases_upgrade_request1") + "Orvik 21.4.5" + m.getMessage("releases_upgrade_request2"),
              "You have the product version Orvik 21.4.5 installed.\nDo you want to upgrade it?");
    // The name of the system is placed inside markup, and the tags and quotes around it must come
    // through formatting unchanged. The beginning of the text isn't looked at here, as the
    // unfilled text is compared in full in another test.
    const std::string web = (fmt(m.getMessage("web_releases_no_avail")) % "Debian 12 x86_64").str();
    EXPECT_NE(web.find("<br>( Debian 12 x86_64 ) available<br>"), std::string::npos) << web;
    const std::string link = "<a href=\"preferences.html\">using another source</a>.<br>";
    // Compares the last characters, as many as the link has. The text must be at least as long as
    // the link: otherwise the subtraction would wrap around and compare would throw
    // std::out_of_range.
    EXPECT_EQ(web.compare(web.size() - link.size(), link.size(), link), 0) << web;
}

// Uses no fixture, because it sets the locale itself. The name xx_XX stands for any locale without
// tables; the request must not fail or leave the texts empty.
TEST(MessageTables, AnUnsupportedLocaleShowsTheEnglishTexts) {
    Messages m;
    m.setLocale("xx_XX");
    // After the fallback the object reports the locale that is really in use, and not the one that
    // was asked for.
    EXPECT_EQ(m.getLocale(), "en_US");
    // One text of the error kind and one of the web kind are read, to show that the fallback
    // covers more than a single table.
    EXPECT_EQ(m.getMessage("err_not_root"), "Orvik Installer should be executed with root privileges.");
    EXPECT_EQ(m.getMessage("web_back"), "Back");
    // Leaves English set for whatever runs next in the same process. The line is reached even if a
    // check above has failed, as EXPECT doesn't end the test.
    m.setLocale("en_US");
}

// The option-based help: the sections in the order the help prints them, with
// their headings and the options each one lists.
struct Section {
    // The message key of the whole section, which is one text with its heading, its options and
    // their descriptions.
    const char* key;
    // Without the blank in front and the line feed behind it; the test adds both when it compares.
    const char* heading;
    // The options in the order they are printed, each with its argument exactly as the help shows
    // it. An entry is whatever stands before the first double blank of the line, so "--usage,
    // --help" is one entry and not two.
    std::vector<std::string> options;
};
// The order of the entries matters: the last test strings the sections together in this order to
// build the whole help. The number of entries matters too, as that test expects to find just as
// many headings.
const Section kSections[] = {
    {"usage_install", "Product and components installation options:",
     {"--installation-type <type name>", "--install-component <component id>",
      "--set-option <setting_name>=<setting_value>"}},
    {"usage_remove", "Product and components removal options:",
     {"--remove-component <component id>", "--remove-everything"}},
    {"usage_upgrade", "Options for updating and upgrading a product:",
     {"--upgrade-installed-components", "--reinstall-patch"}},
    {"usage_selectors", "Options for selecting a product and its version:",
     {"--select-product-id <product id>", "--select-release-id <release id>", "--select-release-latest",
      "--select-release-current", "--tier <tiers>", "--all-versions"}},
    {"usage_list", "Options for listing entities available at installation source:",
     {"--show-releases", "--show-all-releases", "--show-os-list", "--show-installation-types", "--show-components",
      "--show-options", "--show-packages"}},
    {"usage_feedback", "Feedback control options:", {"--enable-feedback", "--disable-feedback"}},
    {"usage_download", "Download options:",
     {"--source <URL or absolute path>", "--target <dir>", "--download-retry-count <number>"}},
    {"usage_proxy", "Proxy server options:",
     {"--proxy-host <host>", "--proxy-port <port>", "--proxy-user <user>", "--proxy-password <password>"}},
    {"usage_override", "Options to override detected operating system environment:",
     {"--override-os-name <arg>", "--override-os-vendor <arg>", "--override-os-version <arg>",
      "--override-os-arch <arg>", "--override-environment <arg>"}},
    {"usage_no_warn", "Options to suppress warnings:", {"--skip-components-check"}},
    {"usage_automation", "Options for interaction with other software and automating updates:",
     {"--enable-xml-output", "--query-status", "--check-updates", "--no-daemon"}},
    {"usage_web", "Web interface options:", {"--web-interface", "--ssl-cert <file.pem>", "--without-ssl"}},
    {"usage_console", "Interactive console user interface options:", {"--no-clear"}},
    {"usage_obsolete", "Obsolete options:", {"--disable-orvik-sys-updates", "--install-everything", "--mirror-os <id>"}},
    {"usage_deprecated", "Deprecated and ignored options:",
     {"--source-type", "--no-space-check", "--add-source", "--show-additional-source-types",
      "--show-additional-sources", "--allow-kernel-install", "--install-system-only", "--disable-major-updates"}},
    {"usage_logging", "Logging control options:",
     {"--notify-email <email>", "--truncate-log", "--separate-log", "--debug"}},
    {"usage_help", "Options to get information about Orvik Installer:",
     {"--version", "--usage, --help", "--help-options"}},
};

// Cuts a text at its line feeds and drops them. Two line feeds in a row yield an empty line, so
// "a\n\nb" gives three lines, which lets the caller notice an empty line. A line feed at the very
// end adds nothing: "a\n" gives one line, and an empty text gives none.
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    std::string::size_type start = 0, nl;
    while ((nl = s.find('\n', start)) != std::string::npos) {
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    // Takes the rest after the last line feed, if there is any. Without this a last line that
    // isn't closed by a line feed would be lost.
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

// Reads each section line by line and sorts the lines into two kinds, those that begin an option
// and those that carry on a description. Columns are checked for both, and the option names
// gathered on the way are compared with the expected list at the end.
TEST_F(EnglishCatalog, OptionHelpSectionsKeepTheirColumns) {
    // String positions count from 0, so column 26 is index 25, the number used in the checks
    // below.
    const std::string desc_indent(25, ' ');  // descriptions start in column 26
    Messages m;
    for (const Section& sec : kSections) {
        // Adds the key of the section to each failure inside this pass of the loop, since most
        // messages below print just the line.
        SCOPED_TRACE(sec.key);
        const std::string& text = m.getMessage(sec.key);
        // Makes sure that the end of the text can be read below. For a shorter text, size() - 3
        // could wrap around, so the test stops here.
        ASSERT_GT(text.size(), 3u);
        // one blank before the heading; two line feeds at the end, no more
        EXPECT_EQ(text.compare(0, std::strlen(sec.heading) + 2, std::string(" ") + sec.heading + "\n"), 0);
        EXPECT_EQ(text.compare(text.size() - 2, 2, "\n\n"), 0);
        EXPECT_NE(text[text.size() - 3], '\n');
        // The two closing line feeds are cut off first. Otherwise the split would leave an empty
        // last line, which the check for empty lines inside the section would then report.
        std::vector<std::string> lines = split_lines(text.substr(0, text.size() - 2));
        std::vector<std::string> options;
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            // The limit of 80 is in bytes, and it includes the indentation.
            EXPECT_LE(l.size(), 80u) << l;
            EXPECT_EQ(l.find('\t'), std::string::npos) << l;
            EXPECT_NE(l.find_first_not_of(' '), std::string::npos) << "an empty line inside the section";
            // Four blanks followed by two dashes mark a line that starts an option. Whatever
            // doesn't begin this way is taken for a description, so an option indented by another
            // amount fails the check for 25 blanks.
            if (l.compare(0, 6, "    --") == 0) {
                // option names start in column 5
                auto gap = l.find("  ", 4);
                // gap is the first double blank after the indentation, so single blanks within an
                // option survive. For "    --no-clear" followed by its description, gap is 14 and
                // 14 - 4 gives the 10 characters of the name. Without a gap the option is the
                // whole rest of the line.
                std::string opt = l.substr(4, gap == std::string::npos ? std::string::npos : gap - 4);
                options.push_back(opt);
                // The description begins on this line if there is a gap and on the next one if
                // there isn't. If a long option is the last line, there is no next one, and the
                // line itself is used so that nothing is read past the end; the check further down
                // then stops the test.
                const std::string& first_desc = gap == std::string::npos && i + 1 < lines.size() ? lines[i + 1] : l;
                if (std::string(sec.key) == "usage_deprecated") {
                    // Cuts off the first 25 characters to compare the description alone. The cut
                    // is limited to the length of the line because substr throws for a start
                    // beyond the end; a line that is too short gives an empty string and fails the
                    // comparison instead.
                    EXPECT_EQ(first_desc.substr(std::min<size_t>(25, first_desc.size())),
                              "This option is deprecated and will be ignored.") << l;
                }
                // The length of an option decides where its description goes. Four blanks and 19
                // characters end at 23, and two blanks lead to index 25. With 20 characters just
                // one blank would be left, so the description has to move to a line of its own.
                // "--proxy-host <host>" has exactly 19 and still fits.
                if (gap == std::string::npos) {
                    // a long option: its description starts on the next line
                    EXPECT_GT(opt.size(), 19u) << l;
                    // Fatal, because the line after the option is read next and may not exist.
                    ASSERT_LT(i + 1, lines.size()) << l;
                    EXPECT_EQ(lines[i + 1].find_first_not_of(' '), 25u) << lines[i + 1];
                } else {
                    EXPECT_LE(opt.size(), 19u) << l;
                    // The first character after the gap that isn't a blank must be the start of
                    // the description, whatever the length of the option before it.
                    EXPECT_EQ(l.find_first_not_of(' ', gap), 25u) << l;
                }
            } else {
                // This branch also sees the first description line of a long option, when the loop
                // reaches it on its next pass. A line shorter than 25 characters compares as
                // unequal and is reported.
                EXPECT_EQ(l.compare(0, 25, desc_indent), 0) << l;
                // only the continuation of an example command line goes deeper
                if (lines[i - 1].back() != '\\') {
                    // The first 25 characters were checked to be blanks, so one more blank at
                    // index 25 would mean a description that is set in too far.
                    EXPECT_NE(l[25], ' ') << l;
                }
            }
        }
        // Compares number, order and spelling at once, arguments included. An option added to the
        // help therefore needs its entry in kSections at the same place.
        EXPECT_EQ(options, sec.options);
    }
    // The download section shows sample values among its descriptions. The indentation in front
    // and the line feed behind are part of the search, so each of the two must stand on a line of
    // its own.
    const std::string& download = m.getMessage("usage_download");
    EXPECT_NE(download.find(desc_indent + "Sample values:\n"), std::string::npos);
    EXPECT_NE(download.find(desc_indent + "/root/tessaline/\n"), std::string::npos);
}

// The sections were checked one at a time before; this test puts them together, since a wrong
// number of empty lines shows just where two texts meet.
TEST_F(EnglishCatalog, OptionHelpPrintsOneEmptyLineBetweenSections) {
    Messages m;
    // Follows the order of the printed help: the header, the sections as kSections lists them, and
    // the closing line. The texts are joined with nothing in between, so the empty lines have to
    // come from the texts themselves.
    std::string full = m.getMessage("usage_header");
    for (const Section& sec : kSections) full += m.getMessage(sec.key);
    full += m.getMessage("usage_end");
    // Two line feeds make one empty line, so three in a row would mean two empty lines somewhere.
    EXPECT_EQ(full.find("\n\n\n"), std::string::npos);
    // Counts the empty lines that are followed by a blank, which is how a section heading begins.
    // The empty line inside the header is followed by "Run" and the one after the last section by
    // "See", so neither is counted, and what is left is one for each of the 17 sections. The
    // search moves on by two characters, past the pair just found.
    size_t sections = 0;
    for (auto p = full.find("\n\n"); p != std::string::npos; p = full.find("\n\n", p + 2))
        if (full.compare(p + 2, 1, " ") == 0) ++sections;
    EXPECT_EQ(sections, sizeof(kSections) / sizeof(kSections[0]));
    // The two line feeds in front belong to the last section, so this shows both that an empty
    // line sets off the closing line and that nothing is printed after it.
    const std::string end = "\n\nSee 'installer help' for information on a command-based interface.\n";
    EXPECT_EQ(full.compare(full.size() - end.size(), end.size(), end), 0);
}
