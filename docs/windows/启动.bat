@echo off
chcp 65001 >nul
rem 中心库商品采集器：双击本文件即可启动。
rem 中心库账号 id（sdogid）不用写在这里：在浏览器打开的控制台页面里填一次，页面会记住。
rem 数据文件（products.jsonl、collected.txt、norvu-collector.log）都放在本文件所在的文件夹里。
rem 代理：程序和浏览器一样使用 Windows 的代理设置，一般什么都不用改。
rem 只有网管另给了代理地址时，才去掉下面两行开头的 rem，并填上那个地址：
rem set HTTP_PROXY=http://192.168.1.1:3128
rem set HTTPS_PROXY=http://192.168.1.1:3128
cd /d "%~dp0"
norvu-collector.exe
if errorlevel 1 (
  echo.
  echo 程序出错退出，原因见上面几行（也记在 norvu-collector.log 里）。
  echo 处理好以后再双击 启动.bat。
  pause
)
