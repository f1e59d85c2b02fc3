@echo off
chcp 65001 >nul
rem 中心库商品采集器 启动示例：双击本文件即可启动。
rem 把下面的 ABC123 换成中心库给你们门店的账号 id（sdogid）。
rem 数据文件（products.jsonl、collected.txt、norvu-collector.log）都放在本文件所在的文件夹里。
rem 单位上网要经过代理时，去掉下面两行开头的 rem，并填上网管给的代理地址：
rem set HTTP_PROXY=http://192.168.1.1:3128
rem set HTTPS_PROXY=http://192.168.1.1:3128
cd /d "%~dp0"
norvu-collector.exe -sdogid ABC123
