<xsl:stylesheet version="2.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:c="urn:c">
<xsl:template match="/"><r><xsl:apply-templates select="//c:line"/></r></xsl:template>
<xsl:template match="c:line[@n]" priority="2"><l n="{@n}"><xsl:next-match/></l></xsl:template>
<xsl:template match="c:line"><xsl:value-of select="c:amt" separator=","/></xsl:template>
</xsl:stylesheet>
