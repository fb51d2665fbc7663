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
