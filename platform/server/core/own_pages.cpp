#include "core/own_pages.h"

#include <QByteArray>
#include <QCryptographicHash>

#include "platform/text.h"

namespace zalvo::server {
namespace {

// Light and dark by the reader's scheme; at phone width each row becomes two lines (the
// name, then size and date) with room to tap.
constexpr std::string_view kStyle = R"css(
:root{color-scheme:light dark;--bg:#fff;--fg:#1d2329;--muted:#5f6b76;--line:#e3e7eb;--link:#0b5cad;--hover:#f2f5f8;--folder:#c8930e}
@media (prefers-color-scheme:dark){:root{--bg:#15191d;--fg:#e4e8ec;--muted:#9aa5b0;--line:#2c343b;--link:#7db8f5;--hover:#1f262c;--folder:#e8c04a}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--fg);font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif}
main{max-width:980px;margin:0 auto;padding:16px}
h1{font-size:1.3em;margin:.2em 0 .7em;word-break:break-word}
h1 a{color:var(--link);text-decoration:none}
h1 .sep{color:var(--muted);margin:0 .3em}
a{color:var(--link)}
.tools{display:flex;flex-wrap:wrap;gap:8px;margin:0 0 12px}
.tools form{display:flex;gap:6px;flex:1 1 260px}
input[type=search]{flex:1;min-width:0;padding:7px 10px;border:1px solid var(--line);border-radius:6px;background:var(--bg);color:var(--fg);font:inherit}
button,.button{display:inline-block;padding:7px 12px;border:1px solid var(--line);border-radius:6px;background:var(--hover);color:var(--fg);font:inherit;text-decoration:none;cursor:pointer;white-space:nowrap}
table{width:100%;border-collapse:collapse}
th{text-align:left;font-weight:600;color:var(--muted);border-bottom:2px solid var(--line);padding:6px 8px;white-space:nowrap}
th a{color:inherit;text-decoration:none}
th a.on{color:var(--fg)}
td{padding:6px 8px;border-bottom:1px solid var(--line);vertical-align:middle}
tbody tr:hover{background:var(--hover)}
td.name a{display:flex;align-items:center;gap:8px;text-decoration:none;word-break:break-word}
.size,.date{text-align:right;white-space:nowrap;color:var(--muted);font-variant-numeric:tabular-nums}
svg.i{width:18px;height:18px;flex:none;fill:currentColor;color:var(--muted)}
svg.i.folder{color:var(--folder)}
.note{color:var(--muted);font-size:.9em}
.upload{margin-top:18px;padding:12px;border:2px dashed var(--line);border-radius:8px}
.upload.over{border-color:var(--link)}
.upload p{margin:.3em 0}
progress{width:100%}
ul.done{padding-left:1.2em}
[hidden]{display:none!important}
@media (max-width:600px){
main{padding:10px}
thead tr{display:flex}
thead th{border:0;padding:4px 6px}
th.name{flex:1}
tbody tr{display:grid;grid-template-columns:auto 1fr;border-bottom:1px solid var(--line)}
tbody td{border:0;padding:2px 6px}
td.name{grid-column:1/3;font-size:1.05em}
td.name a{padding:6px 0 2px}
td.size{text-align:left;padding-left:32px}
td.date{text-align:left}
}
)css";

// Enhances what works without it: the filter acts while typing, and the upload form sends
// its files (also dropped on the page) with a progress bar.
constexpr std::string_view kScript = R"js(
(function(){
var f=document.getElementById('filter'),rows=[].slice.call(document.querySelectorAll('tbody tr[data-name]')),count=document.getElementById('count');
function apply(){var q=f.value.toLowerCase(),n=0;rows.forEach(function(r){var s=r.getAttribute('data-name').toLowerCase().indexOf(q)>=0;r.hidden=!s;if(s)n++;});if(count)count.textContent=n+' of '+rows.length+' shown';}
if(f)f.addEventListener('input',apply);
var u=document.getElementById('upload');
if(!u)return;
var input=u.querySelector('input[type=file]'),bar=u.querySelector('progress'),msg=u.querySelector('.status');
function send(files){
if(!files||!files.length)return;
var d=new FormData(),ow=u.querySelector('input[name=overwrite]');
if(ow&&ow.checked)d.append('overwrite','1');
for(var i=0;i<files.length;i++)d.append('file',files[i],files[i].name);
var x=new XMLHttpRequest();
x.open('POST',u.getAttribute('action'));
x.setRequestHeader('Accept','application/json');
bar.hidden=false;bar.value=0;msg.textContent='';
x.upload.onprogress=function(e){if(e.lengthComputable)bar.value=e.loaded/e.total;};
x.onload=function(){var r={};try{r=JSON.parse(x.responseText);}catch(e){}
if(x.status===200){msg.textContent='Uploaded: '+(r.files||[]).join(', ');location.reload();}
else{bar.hidden=true;msg.textContent=r.error||('The upload failed ('+x.status+').');}};
x.onerror=function(){bar.hidden=true;msg.textContent='The upload did not reach the server.';};
x.send(d);}
u.addEventListener('submit',function(e){e.preventDefault();send(input.files);});
['dragenter','dragover'].forEach(function(t){document.addEventListener(t,function(e){e.preventDefault();u.classList.add('over');});});
document.addEventListener('dragleave',function(e){if(!e.relatedTarget)u.classList.remove('over');});
document.addEventListener('drop',function(e){e.preventDefault();u.classList.remove('over');send(e.dataTransfer.files);});
})();
)js";

constexpr std::string_view kIcons =
    "<svg width=\"0\" height=\"0\" aria-hidden=\"true\">"
    "<symbol id=\"i-folder\" viewBox=\"0 0 16 16\"><path d=\"M1 3h5l1.5 2H15v8.5H1z\"/></symbol>"
    "<symbol id=\"i-file\" viewBox=\"0 0 16 16\"><path d=\"M3 1h6.5L13 4.5V15H3zM9 2v3h3\"/>"
    "</symbol>"
    "<symbol id=\"i-text\" viewBox=\"0 0 16 16\"><path d=\"M3 1h10v14H3zM5 4v1h6V4zm0 3v1h6V7zm0 "
    "3v1h4v-1z\" fill-rule=\"evenodd\"/></symbol>"
    "<symbol id=\"i-image\" viewBox=\"0 0 16 16\"><path d=\"M1 2h14v12H1zM2 12h12l-4-5-3 3.5L5 "
    "8zM11 4a1.5 1.5 0 1 0 .01 0z\" fill-rule=\"evenodd\"/></symbol>"
    "<symbol id=\"i-audio\" viewBox=\"0 0 16 16\"><path d=\"M6 3l8-2v10a2 2 0 1 1-1.5-1.9V4.5L7.5 "
    "5.7V13a2 2 0 1 1-1.5-1.9z\"/></symbol>"
    "<symbol id=\"i-video\" viewBox=\"0 0 16 16\"><path d=\"M1 3h10v10H1zM12 6.5l3-2v7l-3-2z\"/>"
    "</symbol>"
    "<symbol id=\"i-archive\" viewBox=\"0 0 16 16\"><path d=\"M2 1h12v14H2zM7 2v1h2V2zm0 "
    "2v1h2V4zm0 "
    "2v1h2V6zm-.5 2v3h3V8z\" fill-rule=\"evenodd\"/></symbol>"
    "<symbol id=\"i-up\" viewBox=\"0 0 16 16\"><path d=\"M8 2l6 6h-4v6H6V8H2z\"/></symbol>"
    "</svg>";

std::string sha256Source(std::string_view text) {
    QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
        QCryptographicHash::Sha256);
    return "'sha256-" + digest.toBase64().toStdString() + "'";
}

}  // namespace

std::string ownPage(std::string_view title, std::string_view body) {
    std::string page;
    page.reserve(kStyle.size() + kScript.size() + body.size() + 512);
    page +=
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"color-scheme\" content=\"light dark\">\n<title>";
    page += platform::htmlEscape(title);
    page += "</title>\n<style>";
    page += kStyle;
    page += "</style>\n</head>\n<body>\n";
    page += body;
    page += "\n<script>";
    page += kScript;
    page += "</script>\n</body></html>\n";
    return page;
}

const std::string& ownPagePolicy() {
    static const std::string policy =
        "default-src 'none'; style-src " + sha256Source(kStyle) + "; script-src " +
        sha256Source(kScript) +
        "; img-src 'self'; connect-src 'self'; form-action 'self'; base-uri 'none'; "
        "frame-ancestors 'none'";
    return policy;
}

std::string_view iconSymbols() {
    return kIcons;
}

std::string iconUse(std::string_view kind) {
    std::string k(kind);
    return "<svg class=\"i " + k + "\" aria-hidden=\"true\"><use href=\"#i-" + k + "\"/></svg>";
}

}  // namespace zalvo::server
