/* Blocks shown and hidden by a check box: doOnOff shows the element whose
   id is slave while the check box ctl is ticked, doRevOnOff while it is not. */
function doOnOff(ctl, slave) {
    var e = document.getElementById(slave);
    if (e) e.style.display = ctl.checked ? "block" : "none";
}

function doRevOnOff(ctl, slave) {
    var e = document.getElementById(slave);
    if (e) e.style.display = ctl.checked ? "none" : "block";
}

/* The settings page's dependent settings. Its generated script puts one
   handler per control into cdParamHandlers, keyed by the control's element
   id (a plain map: catalog ids are not script names, and none of them may
   reach the object's prototype). */
var cdParamHandlers = Object.create(null);

function cdParamClick(control) {
    if (!control) return;
    var handler = cdParamHandlers[control.id];
    if (handler) handler(control);
}

/* The controls of the given element ids enabled or disabled together. */
function cdParamEnable(enabled, ids) {
    for (var i = 0; i < ids.length; i++) {
        var e = document.getElementById(ids[i]);
        if (e) e.disabled = !enabled;
    }
}

/* Of the blocks [[choice id, element id], ...], only the selected choice's
   is shown. */
function cdParamShowChoice(control, blocks) {
    for (var i = 0; i < blocks.length; i++) {
        var e = document.getElementById(blocks[i][1]);
        if (e) e.style.display = blocks[i][0] === control.value ? "block" : "none";
    }
}
