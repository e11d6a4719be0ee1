#include "tools/platform_sim/demo_exam_site.h"

namespace platform_sim {

namespace {

// Every callback the client may run in the page shows its JSON in the result list and in the
// page title ("KEY:json"), which the client reports as the tab's title, and goes back to the
// simulator as a report. Results are written as text, never as markup.
// "?run=<button id>" presses that button once the client's bridge object is there (or after ten
// seconds without it, so that the missing bridge is reported rather than nothing happening).
// "?run=<id>,<id>,..." presses the first so, and each next one once a callback of the client has
// come in after the previous press (a road whose later step waits for the client's answer).
const char* kCallbacksScript = R"JS(
function report(key, text) {
  try {
    var form = new URLSearchParams();
    form.append('name', key);
    form.append('value', text);
    form.append('page', location.pathname);
    fetch('/exam/demo/callback', {method: 'POST', body: form}).catch(function () {});
  } catch (e) {}
}
function show(key, value) {
  var text = (typeof value === 'string') ? value : JSON.stringify(value);
  var line = document.createElement('li');
  line.textContent = key + ': ' + text;
  document.getElementById('results').appendChild(line);
  document.title = key + ':' + text;
  report(key, text);
}
var clientKeys = ['CLIENT_FACE_RECOGNITION_BLINK', 'CLIENT_FACE_COLLECTION', 'CLIENT_WEB_LIFECYCLE',
                  'CLIENT_SNAP_SHOT', 'CLIENT_FORM_SIGN'];
var pressLater = [];
function pressButton(wanted) {
  var button = document.getElementById(wanted);
  if (!button || button.tagName !== 'BUTTON') {
    show('error', 'the page has no button ' + wanted);
    return;
  }
  button.click();
}
function runFromAddress() {
  var wanted = new URLSearchParams(location.search).get('run');
  if (!wanted) { return; }
  pressLater = wanted.split(',');
  var first = pressLater.shift();
  var tries = 0;
  (function press() {
    if (typeof cef === 'object' || ++tries > 100) { pressButton(first); return; }
    setTimeout(press, 100);
  })();
}
function pressNextAfterCallback() {
  if (pressLater.length > 0) {
    var next = pressLater.shift();
    setTimeout(function () { pressButton(next); }, 0);
  }
}
window.addEventListener('load', runFromAddress);
// The form the page has signed, and sends in with the signature as the platform's pages do: the
// client signs the fields' names and values joined in the order of the names, and the platform
// rebuilds that text from the fields it receives.
var formToSign = {qid: '7', answer: '42'};
function signedText(form) {
  return Object.keys(form).sort().map(function (name) { return name + form[name]; }).join('');
}
function submitSigned(text) {
  var answer;
  try { answer = JSON.parse(text); } catch (e) { return; }
  if (!answer || typeof answer.signToken !== 'string' || answer.signToken === '') { return; }
  var form = new URLSearchParams();
  form.append('data', signedText(formToSign));
  form.append('typeFlag', String(answer.typeFlag || ''));
  form.append('signToken', answer.signToken);
  fetch('/exam/demo/submitForm', {method: 'POST', body: form})
    .then(function (reply) { return reply.text(); })
    .then(function (reply) { show('submitForm', reply); })
    .catch(function () {});
}
clientKeys.forEach(function (key) {
  window[key] = function (result) {
    show(key, result);
    pressNextAfterCallback();
    if (key === 'CLIENT_FORM_SIGN') {
      submitSigned((typeof result === 'string') ? result : JSON.stringify(result));
    }
  };
});
// The platform's pages hand out full addresses: the client sends photos only to an address on a
// platform host, and a bare path would make it fall back to the cloud storage.
function uploadConfig() {
  return {uploadUrl: location.origin + '/exam/uploadImage'};
}
// Monitoring and automatic captures as the platform switches them on: the client acts only on
// "enable", and takes its period in milliseconds from "internalTime".
// A period in milliseconds may be given (the quick buttons use the shortest the client takes).
function monitorSettings(period) {
  return JSON.stringify({enable: 1, internalTime: period || 30000, uploadConfig: uploadConfig()});
}
function captureSettings(period) {
  return JSON.stringify({enable: 1, startCapture: 1, controlType: 0,
                         internalTime: period || 30000, uploadConfig: uploadConfig()});
}
// A page's own full screen, as a video or a drawing board asks for it: the engine grants it only
// on a gesture of the candidate, so "pageFullscreen" arms the page and each next click on it asks
// for full screen or leaves it; every change is reported as "pageFullscreen" with "on" or "off".
var fullscreenArmed = false;
function armPageFullscreen() {
  if (!fullscreenArmed) {
    fullscreenArmed = true;
    document.addEventListener('fullscreenchange', function () {
      show('pageFullscreen', document.fullscreenElement ? 'on' : 'off');
    });
    document.addEventListener('click', function (event) {
      if (!event.isTrusted) { return; }
      var asked = document.fullscreenElement ? document.exitFullscreen()
                                             : document.documentElement.requestFullscreen();
      if (asked && asked.catch) {
        asked.catch(function (e) { show('pageFullscreen', 'refused: ' + e); });
      }
    });
  }
  show('pageFullscreen', 'armed');
}
// The answer field, as a question the candidate answers in words: "answer" puts the typing
// there, and its text is reported ("answer") each time it changes outside a composition (the
// characters an input method commits, not the letters of its preedit).
function focusAnswer() {
  var field = document.getElementById('answerText');
  if (!field.dataset.watched) {
    field.dataset.watched = '1';
    var send = function (event) {
      if (!event.isComposing) { report('answer', field.value); }
    };
    field.addEventListener('input', send);
    field.addEventListener('compositionend', function () { report('answer', field.value); });
  }
  field.focus();
  show('answer', 'ready');
}
function call(name, argument) {
  if (typeof cef !== 'object' || typeof cef[name] !== 'function') {
    show('error', 'the client bridge has no ' + name);
    return;
  }
  if (argument === undefined) { cef[name](); } else { cef[name](argument); }
  show('called', name);
}
)JS";

std::string ExamPage() {
    std::string page = R"HTML(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>在线考试</title>
<style>
body { font-family: sans-serif; margin: 24px; background: #f4f6fb; }
h1 { font-size: 22px; }
button { margin: 4px; padding: 8px 14px; font-size: 15px; }
#results { background: #fff; border: 1px solid #ccd; padding: 10px 28px; min-height: 80px; }
#results li { overflow-wrap: anywhere; }
</style>
<script>)HTML";
    page += kCallbacksScript;
    page += R"HTML(</script></head>
<body>
<h1>模拟考试 · 演示试卷</h1>
<p>每个按钮调用客户端的 cef 接口；客户端的回调结果显示在下面。</p>
<div>
<button id="faceCheck" onclick="call('OpenFaceCheck', JSON.stringify({uploadConfig:uploadConfig()}))">人脸识别</button>
<button id="faceMonitor" onclick="call('OpenFaceMonitor', monitorSettings())">开启监控</button>
<button id="screenCutting" onclick="call('OpenScreenCutting', JSON.stringify({is_open:1}))">允许切屏</button>
<button id="screenCuttingOff" onclick="call('OpenScreenCutting', JSON.stringify({is_open:0}))">禁止切屏</button>
<button id="snapShot" onclick="call('ScreenAndCapture', captureSettings())">截屏</button>
<button id="faceMonitorQuick" onclick="call('OpenFaceMonitor', monitorSettings(5000))">监控(5秒)</button>
<button id="snapShotQuick" onclick="call('ScreenAndCapture', captureSettings(5000))">截屏(5秒)</button>
<button id="formSign" onclick="call('CLIENT_FORM_SIGN', JSON.stringify({typeFlag:'answer',data:formToSign}))">表单签名</button>
<button id="courseData" onclick="call('GetCourseData', JSON.stringify({courseId:7}))">课程数据</button>
<button id="mirrorCourse" onclick="call('notificationClient'); call('GetCourseData', {courseId:'c1', isMirror:1})">镜像课程</button>
<button id="signedIn" onclick="call('notificationClient')">登录通知</button>
<button id="title" onclick="call('ShowClientTitle', '演示考试')">标题</button>
<button id="secondTab" onclick="window.open('/exam/demo/notice', '_blank')">考试须知</button>
<button id="examEnd" onclick="call('ExamEnd')">交卷</button>
<button id="logout" onclick="call('LoginOutFromWeb')">退出登录</button>
<button id="pageFullscreen" onclick="armPageFullscreen()">页面全屏</button>
<button id="answer" onclick="focusAnswer()">作答</button>
</div>
<textarea id="answerText" rows="3" cols="40"></textarea>
<h2>回调结果</h2>
<ol id="results"></ol>
</body></html>
)HTML";
    return page;
}

std::string NoticePage() {
    std::string page = R"HTML(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>考试须知</title><script>)HTML";
    page += kCallbacksScript;
    page += R"HTML(</script></head>
<body>
<h1>考试须知</h1>
<p>考试期间请保持端正坐姿，不要离开座位。</p>
<button id="faceCheck" onclick="call('OpenFaceCheck', JSON.stringify({from:'notice'}))">人脸识别</button>
<ol id="results"></ol>
</body></html>
)HTML";
    return page;
}

} // namespace

std::optional<DemoPage> DemoExamPage(const std::string& path) {
    if (path == "/exam/login" || path == "/exam/demo" || path == "/exam/test/examcode") {
        // Signed in, as the platform's exam page is: the client reads the candidate's id from
        // the "_uid" cookie before it starts a face check.
        DemoPage page{ExamPage(), "text/html; charset=utf-8", {}};
        page.headers = {{"Set-Cookie", "_uid=10001; Path=/"}};
        return page;
    }
    if (path == "/exam/demo/notice") {
        return DemoPage{NoticePage(), "text/html; charset=utf-8", {}};
    }
    return std::nullopt;
}

} // namespace platform_sim
