<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>OpenDialogFilter</name>
    <message>
        <source>所有文件格式 (*.*)</source>
        <translation>All Files (*.*)</translation>
    </message>
    <message>
        <source>支持的视频/音频文件格式</source>
        <translation>Supported Video and Audio Files</translation>
    </message>
    <message>
        <source>支持的视频文件格式</source>
        <translation>Supported Video Files</translation>
    </message>
    <message>
        <source>支持的音频文件格式</source>
        <translation>Supported Audio Files</translation>
    </message>
    <message>
        <source>AVI文件 (*.avi)</source>
        <translation>AVI Files (*.avi)</translation>
    </message>
    <message>
        <source>Real视频文件格式 (*.rm;*.rmvb)</source>
        <translation>RealVideo Files (*.rm;*.rmvb)</translation>
    </message>
    <message>
        <source>MP4视频格式 (*.mp4;*.m4v)</source>
        <translation>MP4 Video (*.mp4;*.m4v)</translation>
    </message>
    <message>
        <source>MPEG视频格式 (*.mpg;*.mpeg)</source>
        <translation>MPEG Video (*.mpg;*.mpeg)</translation>
    </message>
    <message>
        <source>DVD视频格式 (*.vob)</source>
        <translation>DVD Video (*.vob)</translation>
    </message>
    <message>
        <source>VCD/SVCD视频格式 (*.dat;*.mpg)</source>
        <translation>VCD/SVCD Video (*.dat;*.mpg)</translation>
    </message>
    <message>
        <source>ASF微软视频格式 (*.asf)</source>
        <translation>ASF Microsoft Video (*.asf)</translation>
    </message>
    <message>
        <source>WMV微软视频格式 (*.wmv)</source>
        <translation>WMV Microsoft Video (*.wmv)</translation>
    </message>
    <message>
        <source>手机3GPP文件格式 (*.3gp;*.3gpp)</source>
        <translation>3GPP Phone Files (*.3gp;*.3gpp)</translation>
    </message>
    <message>
        <source>手机3GPP2文件格式 (*.3g2;*.3gp2)</source>
        <translation>3GPP2 Phone Files (*.3g2;*.3gp2)</translation>
    </message>
    <message>
        <source>Flash动画格式 (*.swf)</source>
        <translation>Flash Animation (*.swf)</translation>
    </message>
    <message>
        <source>Flash视频格式 (*.flv)</source>
        <translation>Flash Video (*.flv)</translation>
    </message>
    <message>
        <source>MKV视频媒体格式 (*.mkv)</source>
        <translation>MKV Video (*.mkv)</translation>
    </message>
    <message>
        <source>Quick Time视频文件格式 (*.mov;*.qt)</source>
        <translation>QuickTime Video Files (*.mov;*.qt)</translation>
    </message>
    <message>
        <source>DV数字视频文件格式 (*.dv;*.dif)</source>
        <translation>DV Digital Video Files (*.dv;*.dif)</translation>
    </message>
    <message>
        <source>Raw h261类型文件 (*.h261)</source>
        <translation>Raw H.261 Files (*.h261)</translation>
    </message>
    <message>
        <source>Raw h264类型文件 (*.h264)</source>
        <translation>Raw H.264 Files (*.h264)</translation>
    </message>
    <message>
        <source>YUV类型文件 (*.yuv)</source>
        <translation>YUV Files (*.yuv)</translation>
    </message>
    <message>
        <source>GIF图片动画格式 (*.gif)</source>
        <translation>GIF Animations (*.gif)</translation>
    </message>
    <message>
        <source>MJPEG视频格式(*.mjpg;*.mjpeg)</source>
        <translation>MJPEG Video (*.mjpg;*.mjpeg)</translation>
    </message>
    <message>
        <source>TS视频格式 (*.ts)</source>
        <translation>TS Video (*.ts)</translation>
    </message>
    <message>
        <source>WMV高清HD视频格式 (*.xwmv)</source>
        <translation>WMV HD Video (*.xwmv)</translation>
    </message>
    <message>
        <source>微软数字视频格式( *.dvr-ms)</source>
        <translation>Microsoft Digital Video (*.dvr-ms)</translation>
    </message>
    <message>
        <source>iTunes视频格式 (*.m4v)</source>
        <translation>iTunes Video (*.m4v)</translation>
    </message>
    <message>
        <source>MP3音频格式 (*.mp3)</source>
        <translation>MP3 Audio (*.mp3)</translation>
    </message>
    <message>
        <source>CD音频格式 (*.cda)</source>
        <translation>CD Audio (*.cda)</translation>
    </message>
    <message>
        <source>WMA微软音频格式 (*.wma)</source>
        <translation>WMA Microsoft Audio (*.wma)</translation>
    </message>
    <message>
        <source>WAVE音频格式 (*.wav)</source>
        <translation>WAVE Audio (*.wav)</translation>
    </message>
    <message>
        <source>REAL音频格式 (*.ra;*.ram)</source>
        <translation>RealAudio (*.ra;*.ram)</translation>
    </message>
    <message>
        <source>MP4音频格式 (*.m4a;*.mp4)</source>
        <translation>MP4 Audio (*.m4a;*.mp4)</translation>
    </message>
    <message>
        <source>AAC高级音频格式 (*.aac)</source>
        <translation>AAC Advanced Audio (*.aac)</translation>
    </message>
    <message>
        <source>AC3音频格式 (*.ac3)</source>
        <translation>AC3 Audio (*.ac3)</translation>
    </message>
    <message>
        <source>Monkey音频格式 (*.ape;*.cue)</source>
        <translation>Monkey&apos;s Audio (*.ape;*.cue)</translation>
    </message>
    <message>
        <source>Flac无损压缩音频格式&#x3000;(*.flac)</source>
        <translation>FLAC Lossless Audio (*.flac)</translation>
    </message>
    <message>
        <source>MPEG音频编码格式(*.mpa)</source>
        <translation>MPEG Audio (*.mpa)</translation>
    </message>
    <message>
        <source>MPEG 2音频编码格式(*.mp2)</source>
        <translation>MPEG-2 Audio (*.mp2)</translation>
    </message>
    <message>
        <source>OGG音频编码格式(*.ogg)</source>
        <translation>OGG Audio (*.ogg)</translation>
    </message>
    <message>
        <source>AIFF音频编码格式(*.aif; *.aiff)</source>
        <translation>AIFF Audio (*.aif; *.aiff)</translation>
    </message>
</context>
<context>
    <name>TDesktopActions</name>
    <message>
        <source>正在转换文件</source>
        <translation>Converting files</translation>
    </message>
</context>
<context>
    <name>TFileHandOver</name>
    <message>
        <source>现在不能添加文件，另一次启动传来的 %1 个文件没有添加</source>
        <translation>Files cannot be added now: %1 file(s) from another start were not added</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>添加一个文件</source>
        <translation>Add a File</translation>
    </message>
    <message>
        <source>添加多个文件</source>
        <translation>Add Files</translation>
    </message>
    <message>
        <source>添加整个目录</source>
        <translation>Add a Folder</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>编辑</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>上移文件</source>
        <translation>Move File Up</translation>
    </message>
    <message>
        <source>下移文件</source>
        <translation>Move File Down</translation>
    </message>
    <message>
        <source>删除选择</source>
        <translation>Remove Selected</translation>
    </message>
    <message>
        <source>清空文件</source>
        <translation>Clear Files</translation>
    </message>
    <message>
        <source>重新命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>动作</source>
        <translation>Actions</translation>
    </message>
    <message>
        <source>开始转换</source>
        <translation>Start Converting</translation>
    </message>
    <message>
        <source>停止转换</source>
        <translation>Stop Converting</translation>
    </message>
    <message>
        <source>暂停转换</source>
        <translation>Pause Converting</translation>
    </message>
    <message>
        <source>选项设置</source>
        <translation>Options...</translation>
    </message>
    <message>
        <source>查看</source>
        <translation>View</translation>
    </message>
    <message>
        <source>日志窗口</source>
        <translation>Log Window</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>帮助系统</source>
        <translation>Help Contents</translation>
    </message>
    <message>
        <source>关于软件</source>
        <translation>About</translation>
    </message>
    <message>
        <source>工具栏</source>
        <translation>Toolbar</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>清空</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>选项</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>点击工具栏上的“添加”按钮，添加需要转换的视频或音频文件</source>
        <translation>Click &quot;Add&quot; on the toolbar to add the video or audio files to convert</translation>
    </message>
    <message>
        <source>上移</source>
        <translation>Up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Down</translation>
    </message>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>输出格式</source>
        <translation>Output Format</translation>
    </message>
    <message>
        <source>输出目录</source>
        <translation>Output Folder</translation>
    </message>
    <message>
        <source>浏览...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>预置选项</source>
        <translation>Output Settings</translation>
    </message>
    <message>
        <source>视频分辨率：</source>
        <translation>Resolution:</translation>
    </message>
    <message>
        <source>视频比特率：</source>
        <translation>Video bit rate:</translation>
    </message>
    <message>
        <source>音频比特率：</source>
        <translation>Audio bit rate:</translation>
    </message>
    <message>
        <source>视频缩放：</source>
        <translation>Aspect:</translation>
    </message>
    <message>
        <source>视频帧率：</source>
        <translation>Frame rate:</translation>
    </message>
    <message>
        <source>音频采样率：</source>
        <translation>Sample rate:</translation>
    </message>
    <message>
        <source>视频预览</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>日志</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>清空日志</source>
        <translation>Clear Log</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>打开文件</source>
        <translation>Open File</translation>
    </message>
    <message>
        <source>选择目录</source>
        <translation>Choose a Folder</translation>
    </message>
    <message>
        <source>正在添加文件...</source>
        <translation>Adding files...</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>正在添加文件 %1 / %2</source>
        <translation>Adding file %1 of %2</translation>
    </message>
    <message>
        <source>已添加 %1 个文件</source>
        <translation>Files added: %1</translation>
    </message>
    <message>
        <source>，%1 个文件不能转换（原因见“查看”菜单中的日志窗口）</source>
        <translation>; %1 cannot be converted (the reasons are in the Log Window of the View menu)</translation>
    </message>
    <message>
        <source>在该目录没有发现可以用的视频或音频文件！</source>
        <translation>No video or audio file that can be used was found in this folder.</translation>
    </message>
    <message>
        <source>请先选择您需要删除的项目！</source>
        <translation>Please select the item to remove first.</translation>
    </message>
    <message>
        <source>请先选中您需要重命名的项目！</source>
        <translation>Please select the item to rename first.</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>静音</source>
        <translation>Mute</translation>
    </message>
    <message>
        <source>快照</source>
        <translation>Snapshot</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>打开快照目录</source>
        <translation>Open the Snapshot Folder</translation>
    </message>
    <message>
        <source>设置快照目录</source>
        <translation>Set the Snapshot Folder</translation>
    </message>
    <message>
        <source>快照保存类型</source>
        <translation>Snapshot Type</translation>
    </message>
    <message>
        <source>BMP文件</source>
        <translation>BMP File</translation>
    </message>
    <message>
        <source>JPG文件</source>
        <translation>JPG File</translation>
    </message>
    <message>
        <source>GIF文件</source>
        <translation>GIF File</translation>
    </message>
    <message>
        <source>PNG文件</source>
        <translation>PNG File</translation>
    </message>
    <message>
        <source>快照已保存：%1</source>
        <translation>Snapshot saved: %1</translation>
    </message>
    <message>
        <source>选择输出目录</source>
        <translation>Choose the Output Folder</translation>
    </message>
    <message>
        <source>无法创建输出目录，转换没有开始：
%1</source>
        <translation>The output folder cannot be created; nothing was converted:
%1</translation>
    </message>
    <message>
        <source>无法打开文件，转换没有开始：
%1</source>
        <translation>A file cannot be opened; nothing was converted:
%1</translation>
    </message>
    <message>
        <source>正在转换</source>
        <translation>Converting</translation>
    </message>
    <message>
        <source>正在停止转换，请稍候……</source>
        <translation>Stopping the conversion, please wait...</translation>
    </message>
    <message>
        <source>已用时间 %1</source>
        <translation>Elapsed %1</translation>
    </message>
    <message>
        <source>剩余时间 约 %1</source>
        <translation>About %1 left</translation>
    </message>
    <message>
        <source>预计大小 约 %1</source>
        <translation>Expected size about %1</translation>
    </message>
    <message>
        <source>转换已停止</source>
        <translation>Conversion stopped</translation>
    </message>
    <message>
        <source>转换完成</source>
        <translation>Conversion finished</translation>
    </message>
    <message>
        <source>已转换 %1 个文件，%2 个文件没有完成</source>
        <translation>%1 converted, %2 not finished</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <extracomment>The status after a run: whether it finished or was stopped, then the counts.</extracomment>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>正在停止转换，停止完成后才能再次开始</source>
        <translation>Stopping the conversion; start again once it has stopped</translation>
    </message>
    <message>
        <source>静音</source>
        <comment>muted</comment>
        <extracomment>The button shown while the sound is off; it turns the sound on again.</extracomment>
        <translation>Sound On</translation>
    </message>
    <message>
        <source>正在恢复上次的文件列表...</source>
        <translation>Restoring the last job list...</translation>
    </message>
    <message>
        <source>正在查找目录中的文件...</source>
        <translation>Looking for files in the folder...</translation>
    </message>
    <message>
        <source>正在查找目录中的文件... %1</source>
        <translation>Looking for files in the folder... %1</translation>
    </message>
    <message>
        <source>重新转换</source>
        <translation>Convert Again</translation>
    </message>
    <message>
        <source>正在转换文件，退出将停止转换，没有完成的文件需要重新转换。
确定要退出吗？</source>
        <translation>Files are being converted. Exiting stops the conversion, and files not finished will have to be converted again.
Exit anyway?</translation>
    </message>
    <message>
        <source>所有文件都已转换，没有需要转换的文件（要再次转换，请使用“重新转换”）</source>
        <translation>Every file has been converted: nothing to convert (to convert a file once more, use Convert Again)</translation>
    </message>
    <message>
        <source>正在转换文件，清空列表将停止转换，并删除没有完成的输出文件。
确定要停止转换并清空列表吗？</source>
        <translation>Files are being converted. Clearing the list stops the conversion and removes the output files not finished.
Stop the conversion and clear the list?</translation>
    </message>
    <message>
        <source>已转换</source>
        <translation>Converted</translation>
    </message>
    <message>
        <source>请先选择您需要重新转换的项目！</source>
        <translation>Please select the item to convert again first.</translation>
    </message>
    <message>
        <source>所选文件还没有转换完成，点击“开始”即可转换</source>
        <translation>The selected file has not been converted yet: Start converts it</translation>
    </message>
    <message>
        <source>已将 %1 个文件标记为重新转换，点击“开始”进行转换</source>
        <translation>%1 file(s) marked to be converted again: click Start to convert</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>stopped</translation>
    </message>
    <message>
        <source>已取消自动关闭计算机，计算机将继续运行</source>
        <translation>Automatic power-off cancelled: the computer stays on</translation>
    </message>
    <message>
        <source>系统拒绝关闭计算机，计算机将继续运行</source>
        <translation>The system refused to power off: the computer stays on</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>另一个窗口正在使用同一个设置目录，但没有接收文件。请稍后再试。</source>
        <translation>Another window uses the same settings folder but did not take the files. Please try again later.</translation>
    </message>
    <message>
        <source>%1% - %2</source>
        <extracomment>The window title while converting: the whole run&apos;s percent, then the program&apos;s name.</extracomment>
        <translation>%1% - %2</translation>
    </message>
    <message>
        <source>已暂停：已转换 %1/%2 个文件</source>
        <translation>Paused: %1 of %2 done</translation>
    </message>
    <message>
        <source>正在转换：已转换 %1/%2 个文件</source>
        <translation>Converting: %1 of %2 done</translation>
    </message>
    <message>
        <source>，%1 个失败</source>
        <translation>, %1 failed</translation>
    </message>
    <message>
        <source>，剩余时间 约 %1</source>
        <translation>, about %1 left</translation>
    </message>
    <message>
        <source>打开输出目录</source>
        <translation>Open Output Folder</translation>
    </message>
    <message>
        <source>媒体信息</source>
        <translation>Media Information</translation>
    </message>
    <message>
        <source>无法读取文件的媒体信息：%1
%2</source>
        <translation>Cannot read the media information of %1
%2</translation>
    </message>
    <message>
        <source>媒体信息 - %1</source>
        <translation>Media Information - %1</translation>
    </message>
    <message>
        <source>输出目录需要完整的路径：
%1</source>
        <translation>The output folder needs a full path:
%1</translation>
    </message>
    <message>
        <source>无法创建输出目录：
%1</source>
        <translation>The output folder cannot be created:
%1</translation>
    </message>
    <message>
        <source>输出目录不能写入：
%1</source>
        <translation>The output folder cannot be written to:
%1</translation>
    </message>
    <message>
        <source>继续转换</source>
        <translation>Resume Converting</translation>
    </message>
    <message numerus="yes">
        <source>已恢复上次的文件列表：%n 个文件</source>
        <translation>
            <numerusform>Last job list restored: %n file</numerusform>
            <numerusform>Last job list restored: %n files</numerusform>
        </translation>
    </message>
    <message>
        <source>应用到全部</source>
        <translation>Apply to all</translation>
    </message>
    <message>
        <source>把当前的格式和预置选项用于所有尚未转换的文件</source>
        <translation>Give every file not converted yet the format and settings shown</translation>
    </message>
    <message>
        <source>已将当前格式和选项应用到 %1 个尚未转换的文件</source>
        <translation>Format and settings applied to files not converted yet: %1</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>the file is not there</translation>
    </message>
    <message>
        <source>没有读取这个文件的权限</source>
        <translation>no permission to read it</translation>
    </message>
    <message>
        <source>这是一个目录，不是文件</source>
        <translation>it is a folder, not a file</translation>
    </message>
    <message>
        <source>读取这个文件的时间太长</source>
        <translation>reading it took too long</translation>
    </message>
    <message>
        <source>无法识别其中的声音和图像</source>
        <translation>its sound and picture could not be recognised</translation>
    </message>
    <message>
        <source>不是可以识别的音视频文件，或者文件已损坏</source>
        <translation>not a sound or video file this program knows, or damaged</translation>
    </message>
    <message>
        <source>文件可以读取，但无法打开进行转换</source>
        <translation>it can be read but not opened for converting</translation>
    </message>
    <message>
        <source>无法转换成所选的输出格式</source>
        <translation>it cannot be converted to the chosen format</translation>
    </message>
    <message>
        <source>已跳过 %1：%2</source>
        <extracomment>A file left out of the job list: its name, then why.</extracomment>
        <translation>Skipped %1: %2</translation>
    </message>
    <message>
        <source>从 %1 处继续，全长 %2</source>
        <extracomment>A conversion that took over what a stopped run had converted: where, of how long.</extracomment>
        <translation>resumed at %1 of %2</translation>
    </message>
    <message>
        <source>从 %1 处继续</source>
        <translation>resumed at %1</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>已停止，再次点击“开始”时从停下的地方继续转换</source>
        <translation>Stopped: the next Start goes on from where it stopped</translation>
    </message>
    <message>
        <source>续转</source>
        <extracomment>The progress cell&apos;s short note of a conversion that went on from where it stopped.</extracomment>
        <translation>resumed</translation>
    </message>
</context>
<context>
    <name>TForm2</name>
    <message>
        <source>关于软件</source>
        <translation>About</translation>
    </message>
    <message>
        <source>版本 %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>把视频和音频文件批量转换成手机、播放器和电脑可以播放的格式。
添加文件，选择输出格式，点击“开始”即可。</source>
        <translation>Converts video and audio files in batches into formats that phones, players and computers play.
Add files, choose an output format and click &quot;Start&quot;.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>TForm5</name>
    <message>
        <source>选项</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>自动打开输出文件夹</source>
        <translation>Open the output folder</translation>
    </message>
    <message>
        <source>自动关闭计算机</source>
        <translation>Shut down the computer</translation>
    </message>
    <message>
        <source> 播放提示音乐</source>
        <translation>Play a sound</translation>
    </message>
    <message>
        <source>不进行任何操作</source>
        <translation>Do nothing</translation>
    </message>
    <message>
        <source>直接覆盖输出文件</source>
        <translation>Overwrite the output file</translation>
    </message>
    <message>
        <source>自动重命名输出文件</source>
        <translation>Rename the output file</translation>
    </message>
    <message>
        <source>转换时进行实时视频预览</source>
        <translation>Preview the video while converting</translation>
    </message>
    <message>
        <source>系统空闲时进行</source>
        <translation>When the system is idle</translation>
    </message>
    <message>
        <source>最低优先级进行</source>
        <translation>At the lowest priority</translation>
    </message>
    <message>
        <source>较低优先级进行</source>
        <translation>At a lower priority</translation>
    </message>
    <message>
        <source>正常优先级进行</source>
        <translation>At normal priority</translation>
    </message>
    <message>
        <source>自动（跟随系统语言）</source>
        <translation>Automatic (the system&apos;s language)</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>转换工作完成后</source>
        <translation>When All Work Is Done</translation>
    </message>
    <message>
        <source>如果输出文件存在时</source>
        <translation>If the Output File Exists</translation>
    </message>
    <message>
        <source>同时进行转换的文件个数</source>
        <translation>Files converted at once</translation>
    </message>
    <message>
        <source>转换参数</source>
        <translation>Conversion</translation>
    </message>
    <message>
        <source>转换时CPU利用方式</source>
        <translation>CPU Use While Converting</translation>
    </message>
    <message>
        <source>重新启动程序后生效</source>
        <translation>Takes effect at the next start</translation>
    </message>
    <message>
        <source>界面语言</source>
        <translation>Interface Language</translation>
    </message>
    <message>
        <source>启动时恢复上次的文件列表</source>
        <translation>Restore the last job list at start</translation>
    </message>
    <message>
        <source>添加目录时包含子目录</source>
        <translation>Include subfolders when adding a folder</translation>
    </message>
    <message>
        <source>保持源文件的修改时间</source>
        <translation>Keep the source files&apos; modification times</translation>
    </message>
    <message>
        <source>文件列表和输出文件</source>
        <translation>Job List and Output Files</translation>
    </message>
</context>
<context>
    <name>TQtDialogs</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>TShutDownCountdown</name>
    <message>
        <source>立即关机</source>
        <translation>Power Off Now</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>转换已全部结束，计算机将在 %1 秒后关闭。
要让计算机继续运行，请点击“取消”。</source>
        <translation>All conversions have ended. The computer powers off in %1 s.
Click Cancel to keep it running.</translation>
    </message>
</context>
</TS>
